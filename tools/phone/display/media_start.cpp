#include "tools/phone/display/media_start.hpp"

#include <asio/ip/address.hpp>

#include "plist/codec.hpp"
#include "tools/phone/display/xpc_fields.hpp"

namespace valtric::phone_tool {

using pelorus::xpc::XPCDictionary;

namespace {
constexpr std::uint64_t kTimeout = 3600;
constexpr std::uint16_t kAudioSender = 50000;
constexpr std::uint16_t kVideoSender = 50001;
constexpr std::int64_t kAudioMode = 6;
constexpr std::int64_t kVideoMode = 5;
constexpr std::int64_t kTransportProtocol = 2;
constexpr std::int64_t kAccessNetwork = 1;

std::uint16_t port(const XPCDictionary& d, const char* key) {
  const std::uint64_t value = expectXpcUnsigned(d, "", key);
  if (value == 0 || value > 0xFFFF) throw MacMessageRefused(key, "is " + std::to_string(value) + ", not a port");
  return static_cast<std::uint16_t>(value);
}

// An address that must be `want` (compared as addresses, not as text).
void expectAddress(const XPCDictionary& d, const char* key, const std::string& want) {
  const std::string& got = expectXpcString(d, "", key);
  std::error_code bad;
  const asio::ip::address address = asio::ip::make_address(got, bad);
  if (bad) throw MacMessageRefused(key, "is \"" + got + "\", not an IP address");
  if (address != asio::ip::make_address(want)) throw MacMessageRefused(key, "is " + got + ", expected " + want);
}

void expectPort(const XPCDictionary& d, const char* key, std::uint16_t want) {
  const std::uint16_t got = port(d, key);
  if (got != want) throw MacMessageRefused(key, "is " + std::to_string(got) + ", expected " + std::to_string(want));
}

// One option: a one-key dictionary whose key names the value's type.
template <class T>
const T& wrapped(const XPCDictionary& options, const char* key, const char* wrapper, const char* type) {
  const std::string path = std::string("options.") + key;
  const XPCDictionary& value = expectXpcDictionary(options, "options", key);
  expectXpcKeys(value, path, {wrapper});
  return expectXpc<T>(value, path, wrapper, type);
}

void expectWrappedInt(const XPCDictionary& options, const char* key, std::int64_t want) {
  const std::int64_t got = wrapped<std::int64_t>(options, key, "int", "a signed integer");
  if (got != want)
    throw MacMessageRefused(std::string("options.") + key + ".int",
                            "is " + std::to_string(got) + ", expected " + std::to_string(want));
}

void readOptions(const XPCDictionary& input, bool video, std::optional<std::int64_t> displayId) {
  const XPCDictionary& options = expectXpcDictionary(input, "", "options");
  if (video)
    expectXpcKeys(options, "options",
                  {"AVCMediaStreamNegotiatorTransportProtocolType", "AVCMediaStreamNegotiatorAccessNetworkType",
                   "avcMediaStreamOptionClientSessionID", "CoreDeviceVideoDisplayMode", "VideoStreamForDisplayID"});
  else
    expectXpcKeys(options, "options",
                  {"AVCMediaStreamNegotiatorTransportProtocolType", "AVCMediaStreamNegotiatorAccessNetworkType",
                   "avcMediaStreamOptionClientSessionID"});
  expectWrappedInt(options, "AVCMediaStreamNegotiatorTransportProtocolType", kTransportProtocol);
  expectWrappedInt(options, "AVCMediaStreamNegotiatorAccessNetworkType", kAccessNetwork);
  wrapped<pelorus::xpc::XPCUuid>(options, "avcMediaStreamOptionClientSessionID", "uuid", "a UUID");
  if (!video) return;
  const std::string& mode = wrapped<std::string>(options, "CoreDeviceVideoDisplayMode", "string", "a string");
  if (mode != "DisplayByID")
    throw MacMessageRefused("options.CoreDeviceVideoDisplayMode.string",
                            "is \"" + mode + "\", expected \"DisplayByID\"");
  if (displayId)
    expectWrappedInt(options, "VideoStreamForDisplayID", *displayId);
  else
    wrapped<std::int64_t>(options, "VideoStreamForDisplayID", "int", "a signed integer");
}

// The offer: a binary property list of four keys in order; its blob a zlib stream.
void readOffer(const pelorus::Bytes& offer, bool video) {
  const std::string path = "negotiatorOffer";
  pelorus::plist::Dictionary plist;
  try {
    plist = pelorus::plist::dictionary_from_bytes(offer);
  } catch (const std::exception&) {
    throw MacMessageRefused(path, "is not a property list dictionary");
  }
  const char* keys[] = {"avcMediaStreamOptionCallID", "avcMediaStreamNegotiatorMediaBlob",
                        "avcMediaStreamNegotiatorMode", "avcMediaStreamOptionRemoteEndpointInfo"};
  std::size_t i = 0;
  for (const auto& [key, value] : plist) {
    if (i >= 4) throw MacMessageRefused(path + "." + key, "is not expected");
    if (key != keys[i])
      throw MacMessageRefused(path + "." + key, plist.contains(keys[i]) ? "is out of order" : "is not expected");
    ++i;
  }
  if (i < 4) throw MacMessageRefused(path + "." + keys[i], "is missing");
  if (!plist.get_string(keys[0])) throw MacMessageRefused(path + "." + keys[0], "is not a string");
  const pelorus::Bytes* blob = plist.get_data(keys[1]);
  // RFC 1950: deflate with a window of at most 32 KiB, header check bits making a multiple of 31.
  if (!blob || blob->size() < 2 || ((*blob)[0] & 0x0F) != 8 || (((*blob)[0] << 8) | (*blob)[1]) % 31 != 0)
    throw MacMessageRefused(path + "." + keys[1], "is not a zlib stream");
  const std::optional<std::int64_t> mode = plist.get_signed(keys[2]);
  const std::int64_t want = video ? kVideoMode : kAudioMode;
  if (mode != want) throw MacMessageRefused(path + "." + keys[2], "is not " + std::to_string(want));
  if (!plist.get_data(keys[3])) throw MacMessageRefused(path + "." + keys[3], "is not data");
}
}  // namespace

MediaStart readMediaStart(const XPCDictionary& input, const MediaEnds& ends) {
  expectXpcKeys(input, "",
                {"receiverIP", "receiverPort", "senderIP", "senderPort", "timeout", "type", "direction",
                 "negotiatorOffer", "clientSupportedFeatures", "options"});
  // The media goes to the Mac's end of this tunnel and nowhere else.
  expectAddress(input, "receiverIP", ends.mac);
  MediaStart start;
  start.receiverPort = port(input, "receiverPort");
  expectAddress(input, "senderIP", ends.phone);
  const std::string& type = expectXpcString(input, "", "type");
  if (type != "audio" && type != "video") throw MacMessageRefused("type", "is \"" + type + "\", not audio or video");
  start.video = type == "video";
  expectPort(input, "senderPort", start.video ? kVideoSender : kAudioSender);
  if (const std::uint64_t timeout = expectXpcUnsigned(input, "", "timeout"); timeout != kTimeout)
    throw MacMessageRefused("timeout", "is " + std::to_string(timeout) + ", expected " + std::to_string(kTimeout));
  expectXpcText(input, "", "direction", "output");
  readOffer(expectXpc<pelorus::xpc::XPCData>(input, "", "negotiatorOffer", "data").bytes, start.video);
  expectXpcUnsigned(input, "", "clientSupportedFeatures");
  readOptions(input, start.video, ends.displayId);
  return start;
}

void readMediaStop(const XPCDictionary& input) {
  expectXpcKeys(input, "", {"stopAll"});
  if (expectXpc<bool>(input, "", "stopAll", "a boolean") != true) throw MacMessageRefused("stopAll", "is not true");
}

}  // namespace valtric::phone_tool
