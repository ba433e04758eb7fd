// The screen stream's media negotiation: the protobuf blob, the zlib-wrapped offer and the answer.
#include "refusal.hpp"
#include "services/display_stream/negotiation_blob.hpp"
#include "services/display_stream/zlib_compressor.hpp"

// Three decoders get the same bytes in separate decode_or_refuse calls, so a refusal by one does
// not stop the next. ZlibError has to be listed at each call, as nothing but PelorusError is
// accepted unlisted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus::services::display_stream;
  const pelorus::ByteView bytes = valtric::fuzz::input(data, size);
  valtric::fuzz::decode_or_refuse<ZlibError>([&] {
    const MediaNegotiationBlob blob = MediaNegotiationBlob::decode(bytes);
    (void)blob.encode();
  });
  valtric::fuzz::decode_or_refuse<ZlibError>([&] { (void)MediaNegotiationBlob::from_negotiator_offer(bytes); });
  valtric::fuzz::decode_or_refuse<ZlibError>([&] { (void)parse_answer_media_blob(bytes); });
  return 0;
}
