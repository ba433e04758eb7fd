// The tunnel's byte stream cut into IP packets, fed in pieces, and what is read of each packet.
#include "refusal.hpp"
#include "tunnel/packet_framer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  if (size < 1) return 0;
  // The first byte says how the rest arrives: in pieces of 1 to 256 bytes.
  const std::size_t piece = std::size_t{data[0]} + 1;
  const ByteView stream = valtric::fuzz::input(data + 1, size - 1);
  const auto source = tunnel::parse_wire_address("fd00::1");
  const auto destination = tunnel::parse_wire_address("fd00::2");
  valtric::fuzz::decode_or_refuse([&] {
    tunnel::PacketFramer framer;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      framer.feed(stream.subspan(at, std::min(piece, stream.size() - at)));
      while (auto packet = framer.next()) {
        (void)tunnel::packet_between(*packet, *source, *destination);
        (void)tunnel::syn_mss(*packet);
      }
    }
  });
  return 0;
}
