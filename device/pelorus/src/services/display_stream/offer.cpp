/*
 * Wraps a media blob in the offer plist, with failures of either step turned into a negotiation
 * error that names the step. The audio and video builders differ in mode, in blob and in where the
 * stream identifier comes from: audio draws its own, video is given one. Both stamp the blob with
 * the time of the call.
 */
#include "services/display_stream/offer.hpp"

#include "plist/codec.hpp"
#include "services/core_device/core_device_error.hpp"
#include "services/display_stream/zlib_compressor.hpp"

namespace pelorus::services::display_stream {

using services::core_device::CoreDeviceError;

Bytes build_offer_plist(std::string_view call_identifier, const CallInfoBlob& info, ByteView blob, std::int64_t mode) {
  Bytes compressed;
  try {
    compressed = zlib_compress(blob, kMediaBlobCompressionLevel);
  } catch (const ZlibError& e) {
    const char* stage = e.stage() == ZlibError::Stage::Compress ? "zlib compress: " : "zlib finish: ";
    services::core_device::raise(CoreDeviceError::negotiation(stage + std::string(e.what())));
  }
  // The test expects the keys in this order when the plist is read back, so keep the order of the
  // inserts.
  plist::Dictionary offer;
  offer.insert("avcMediaStreamOptionCallID", std::string(call_identifier));
  offer.insert("avcMediaStreamNegotiatorMediaBlob", std::move(compressed));
  offer.insert("avcMediaStreamNegotiatorMode", mode);
  offer.insert("avcMediaStreamOptionRemoteEndpointInfo", info.encode());
  // Serialising can fail on the caller's text, for instance a call identifier that is not valid
  // UTF-8.
  try {
    return plist::to_binary(plist::Value(std::move(offer)));
  } catch (const plist::Error& e) {
    services::core_device::raise(CoreDeviceError::negotiation("offer plist encode: " + std::string(e.what())));
  }
}

// Octets 12 to 15, read big-endian.
std::uint32_t stream_identifier_of(const Uuid& uuid) { return load_be32(uuid.octets().data() + 12); }

Bytes build_screen_audio_offer(std::string_view call_identifier, const CallInfoBlob& info,
                               crypto::RandomSource& random) {
  const std::uint32_t stream_identifier = stream_identifier_of(crypto::random_uuid(random));
  return build_offer_plist(call_identifier, info, build_audio_media_blob(stream_identifier, ntp_now()),
                           kAudioOfferMode);
}

Bytes build_screen_video_offer(std::string_view call_identifier, const CallInfoBlob& info,
                               std::uint32_t stream_identifier) {
  return build_offer_plist(call_identifier, info, build_screen_media_blob(stream_identifier, ntp_now()),
                           kVideoOfferMode);
}

}  // namespace pelorus::services::display_stream
