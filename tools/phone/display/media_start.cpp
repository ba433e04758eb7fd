/*
 * Turns the input of a start request into a MediaStart, or throws Refused with the path of the
 * first field that fails. The media type steers the rest: it decides the sender port, the offer's
 * mode and the list of options. The offer is opened in layers, from property list to zlib blob to
 * protobuf messages, until the stream identifier is reached. The helpers return a checked value or
 * throw, so the caller never receives a half-checked start.
 */
#include "tools/phone/display/media_start.hpp"

#include <asio/ip/address.hpp>

#include <optional>
#include <variant>

#include "plist/codec.hpp"
#include "services/display_stream/protobuf_decoder.hpp"
#include "services/display_stream/zlib_decompressor.hpp"
#include "tools/phone/xpc/strict_fields.hpp"

namespace tools::phone::display {

using xpc::dictionary_member;
using xpc::expect_keys;
using xpc::member;
using xpc::Refused;
using xpc::text_is;
using xpc::text_member;
using xpc::unsigned_member;

using pelorus::xpc::XPCDictionary;

namespace {
// This and the feature value are compared for equality, so a larger value is refused just like a
// smaller one.
constexpr std::uint64_t kTimeout = 3600;
constexpr std::uint64_t kFeatures = 140;
constexpr std::size_t kLargestBlob = 64 * 1024;
// Each media type has its own sender port: a video request naming 50000 is refused although that
// port is right for audio.
constexpr std::uint16_t kAudioSender = 50000;
constexpr std::uint16_t kVideoSender = 50001;
constexpr std::int64_t kAudioMode = 6;
constexpr std::int64_t kVideoMode = 5;
constexpr std::int64_t kTransportProtocol = 2;
constexpr std::int64_t kAccessNetwork = 1;

// The range is checked on the 64-bit value before the cast. Without that, 70000 would be cut to
// 4464 and pass as a port.
std::uint16_t port(const XPCDictionary& d, const char* key) {
  const std::uint64_t value = unsigned_member(d, key, "");
  if (value == 0 || value > 0xFFFF) throw Refused(key, "is " + std::to_string(value) + ", not a port");
  return static_cast<std::uint16_t>(value);
}

// An address that must be `want` (compared as addresses, not as text).
void expectAddress(const XPCDictionary& d, const char* key, const std::string& want) {
  const std::string& got = text_member(d, key, "");
  std::error_code bad;
  // The error-code overload turns malformed text into a Refused that names the field, in place of
  // asio's own exception. The `want` address below is parsed by the throwing overload, so the
  // MediaEnds given by the caller must hold valid addresses.
  const asio::ip::address address = asio::ip::make_address(got, bad);
  if (bad) throw Refused(key, "is \"" + got + "\", not an IP address");
  if (address != asio::ip::make_address(want)) throw Refused(key, "is " + got + ", expected " + want);
}

void expectPort(const XPCDictionary& d, const char* key, std::uint16_t want) {
  const std::uint16_t got = port(d, key);
  if (got != want) throw Refused(key, "is " + std::to_string(got) + ", expected " + std::to_string(want));
}

// One option: a one-key dictionary whose key names the value's type.
template <class T>
const T& wrapped(const XPCDictionary& options, const char* key, const char* wrapper, const char* type) {
  // The path grows with the depth of the fault: a wrong value is reported as, for example,
  // "options.VideoStreamForDisplayID.int", so callers see which layer failed.
  const std::string path = std::string("options.") + key;
  const XPCDictionary& value = dictionary_member(options, key, "options");
  expect_keys(value, {wrapper}, path);
  return member<T>(value, wrapper, path, type);
}

// The type counts as well as the number: an unsigned 2 is refused where a signed 2 is wanted.
void expectWrappedInt(const XPCDictionary& options, const char* key, std::int64_t want) {
  const std::int64_t got = wrapped<std::int64_t>(options, key, "int", "a signed integer");
  if (got != want)
    throw Refused(std::string("options.") + key + ".int",
                  "is " + std::to_string(got) + ", expected " + std::to_string(want));
}

void readOptions(const XPCDictionary& input, bool video, std::optional<std::int64_t> displayId) {
  // Video requests carry the three audio options followed by two that choose the display; the
  // lists are given in the order the request must have.
  const XPCDictionary& options = dictionary_member(input, "options", "");
  if (video)
    expect_keys(options,
                {"AVCMediaStreamNegotiatorTransportProtocolType", "AVCMediaStreamNegotiatorAccessNetworkType",
                 "avcMediaStreamOptionClientSessionID", "CoreDeviceVideoDisplayMode", "VideoStreamForDisplayID"},
                "options");
  else
    expect_keys(options,
                {"AVCMediaStreamNegotiatorTransportProtocolType", "AVCMediaStreamNegotiatorAccessNetworkType",
                 "avcMediaStreamOptionClientSessionID"},
                "options");
  expectWrappedInt(options, "AVCMediaStreamNegotiatorTransportProtocolType", kTransportProtocol);
  expectWrappedInt(options, "AVCMediaStreamNegotiatorAccessNetworkType", kAccessNetwork);
  // The result is dropped on purpose: the session identifier must be a UUID, but its value is not
  // compared with anything.
  wrapped<pelorus::xpc::XPCUuid>(options, "avcMediaStreamOptionClientSessionID", "uuid", "a UUID");
  if (!video) return;
  const std::string& mode = wrapped<std::string>(options, "CoreDeviceVideoDisplayMode", "string", "a string");
  if (mode != "DisplayByID")
    throw Refused("options.CoreDeviceVideoDisplayMode.string", "is \"" + mode + "\", expected \"DisplayByID\"");
  // With a known display the number must match it; without one, a signed integer of any value will
  // do.
  if (displayId)
    expectWrappedInt(options, "VideoStreamForDisplayID", *displayId);
  else
    wrapped<std::int64_t>(options, "VideoStreamForDisplayID", "int", "a signed integer");
}

// The stream identifier of a media blob: field 1 of its stream message (field 5 of a video blob,
// field 3 of an audio one).
std::optional<std::uint32_t> streamIdentifier(pelorus::ByteView blob, bool video) {
  namespace ds = pelorus::services::display_stream;
  // Fields with another number, or whose value is not a byte string, are passed over until the
  // stream message turns up.
  ds::Decoder outer(blob);
  while (const auto field = outer.next_field()) {
    const auto* message = std::get_if<pelorus::ByteView>(&field->value);
    if (field->number != (video ? 5u : 3u) || !message) continue;
    ds::Decoder inner(*message);
    // Only the first field of the message is looked at, so the identifier has to lead. The bytes
    // 08 07 give field 1 with value 7, hence stream 7.
    const auto first = inner.next_field();
    const auto* id = first ? std::get_if<std::uint64_t>(&first->value) : nullptr;
    // The first matching message settles the result: if it is unusable the search ends instead of
    // trying a later one. The upper bound keeps the cast to 32 bits from losing anything.
    if (!id || first->number != 1 || *id > 0xFFFFFFFF) return std::nullopt;
    return static_cast<std::uint32_t>(*id);
  }
  return std::nullopt;
}

// The offer: a binary property list of four keys in order; its blob a zlib stream holding the
// stream message. Gives the stream identifier.
std::uint32_t readOffer(const pelorus::Bytes& offer, bool video) {
  const std::string path = "negotiatorOffer";
  pelorus::plist::Dictionary plist;
  // Parser exceptions are translated here so that callers meet a Refused naming the offer.
  try {
    plist = pelorus::plist::dictionary_from_bytes(offer);
  } catch (const std::exception&) {
    throw Refused(path, "is not a property list dictionary");
  }
  const char* keys[] = {"avcMediaStreamOptionCallID", "avcMediaStreamNegotiatorMediaBlob",
                        "avcMediaStreamNegotiatorMode", "avcMediaStreamOptionRemoteEndpointInfo"};
  std::size_t i = 0;
  // `i` is the number of keys matched so far and the index of the one due next. If the second and
  // third keys are swapped, the third arrives at i = 1 and is "out of order", because the second
  // is still in the dictionary; were the second absent, the same key would be "not expected". The
  // test for i >= 4 comes first to keep keys[i] within the array.
  for (const auto& [key, value] : plist) {
    if (i >= 4) throw Refused(path + "." + key, "is not expected");
    if (key != keys[i])
      throw Refused(path + "." + key, plist.contains(keys[i]) ? "is out of order" : "is not expected");
    ++i;
  }
  // A dictionary that stops early leaves `i` at the first absent key: after three good keys, i is
  // 3 and the fourth is named.
  if (i < 4) throw Refused(path + "." + keys[i], "is missing");
  if (!plist.get_string(keys[0])) throw Refused(path + "." + keys[0], "is not a string");
  // The pointer and size tests must precede the reads of the two header bytes. A header of 78 9C
  // passes: its low nibble is 8 and 0x789C is 30876, which is 31 times 996.
  const pelorus::Bytes* blob = plist.get_data(keys[1]);
  // RFC 1950: deflate with a window of at most 32 KiB, header check bits making a multiple of 31.
  if (!blob || blob->size() < 2 || ((*blob)[0] & 0x0F) != 8 || (((*blob)[0] << 8) | (*blob)[1]) % 31 != 0)
    throw Refused(path + "." + keys[1], "is not a zlib stream");
  const std::optional<std::int64_t> mode = plist.get_signed(keys[2]);
  const std::int64_t want = video ? kVideoMode : kAudioMode;
  // An empty optional never equals a number, so a mode that could not be read is refused by this
  // same comparison.
  if (mode != want) throw Refused(path + "." + keys[2], "is not " + std::to_string(want));
  if (!plist.get_data(keys[3])) throw Refused(path + "." + keys[3], "is not data");
  pelorus::Bytes inflated;
  try {
    // A good header does not prove that the data behind it inflates, so failure here has its own
    // message. The mode was checked earlier, which means a wrong mode is reported before a broken
    // stream.
    inflated = pelorus::services::display_stream::zlib_decompress(*blob, kLargestBlob);
  } catch (const std::exception&) {
    throw Refused(path + "." + keys[1], "does not inflate");
  }
  const std::optional<std::uint32_t> stream = streamIdentifier(inflated, video);
  if (!stream) throw Refused(path + "." + keys[1], "names no stream");
  return *stream;
}
}  // namespace

MediaStart readMediaStart(const XPCDictionary& input, const MediaEnds& ends) {
  // The list of keys is checked before any value is read, so a misplaced or extra key is reported
  // ahead of a bad value.
  expect_keys(input,
              {"receiverIP", "receiverPort", "senderIP", "senderPort", "timeout", "type", "direction",
               "negotiatorOffer", "clientSupportedFeatures", "options"},
              "");
  // The media goes to the Mac's end of this tunnel and nowhere else.
  expectAddress(input, "receiverIP", ends.mac);
  MediaStart start;
  start.receiverPort = port(input, "receiverPort");
  expectAddress(input, "senderIP", ends.phone);
  // The type is read ahead of the sender port and time-out, which precede it in the request,
  // because the expected port depends on it.
  const std::string& type = text_member(input, "type", "");
  if (type != "audio" && type != "video") throw Refused("type", "is \"" + type + "\", not audio or video");
  start.video = type == "video";
  expectPort(input, "senderPort", start.video ? kVideoSender : kAudioSender);
  if (const std::uint64_t timeout = unsigned_member(input, "timeout", ""); timeout != kTimeout)
    throw Refused("timeout", "is " + std::to_string(timeout) + ", expected " + std::to_string(kTimeout));
  text_is(input, "direction", "", "output");
  start.stream = readOffer(member<pelorus::xpc::XPCData>(input, "negotiatorOffer", "", "data").bytes, start.video);
  if (const std::uint64_t features = unsigned_member(input, "clientSupportedFeatures", ""); features != kFeatures)
    throw Refused("clientSupportedFeatures",
                  "is " + std::to_string(features) + ", expected " + std::to_string(kFeatures));
  readOptions(input, start.video, ends.displayId);
  return start;
}

void readMediaStop(const XPCDictionary& input) {
  expect_keys(input, {"stopAll"}, "");
  // The value must be a real boolean; the integer 1 is refused just as false is.
  if (member<bool>(input, "stopAll", "", "a boolean") != true) throw Refused("stopAll", "is not true");
}

}  // namespace tools::phone::display
