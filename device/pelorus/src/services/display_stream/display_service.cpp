/*
 * Builds the parameter dictionaries for a media stream and sends the stream and
 * display-information requests through a CoreDeviceServiceClient. The audio and video builders
 * both go through build_start_parameters, which leaves the session and display to stream_options.
 * A caller builds the parameters first and then passes them to start_media_stream, which sends the
 * dictionary as given without checking it. Replies are handed back as plist values, uninterpreted.
 */
#include "services/display_stream/display_service.hpp"

#include <string>

namespace pelorus::services::display_stream {
namespace {

using services::core_device::CoreDeviceServiceClient;
using xpc::XPCDictionary;
using xpc::XPCObject;

constexpr const char* kStartFeature = "com.apple.coredevice.feature.startmediastream";
constexpr const char* kStopFeature = "com.apple.coredevice.feature.stopmediastream";
constexpr const char* kStopAction = "com.apple.coredevice.action.mediastreamstop";
constexpr const char* kDisplayInfoFeature = "com.apple.coredevice.feature.getdisplayinfo";

constexpr std::int64_t kTransportProtocolType = 2;
constexpr std::int64_t kAccessNetworkType = 1;

// Wraps a value in a dictionary whose single key names its type, so the integer 2 becomes {"int":
// 2} and a session becomes {"uuid": session}.
XPCDictionary one_key(const char* type, XPCObject value) {
  XPCDictionary d;
  d.insert(type, std::move(value));
  return d;
}

// The three common keys go in first and the two display keys after them; without a display
// identifier those two are left out altogether.
XPCDictionary stream_options(const Uuid& session, std::optional<std::uint64_t> display_identifier) {
  XPCDictionary options;
  options.insert("AVCMediaStreamNegotiatorTransportProtocolType", codable_int(kTransportProtocolType));
  options.insert("AVCMediaStreamNegotiatorAccessNetworkType", codable_int(kAccessNetworkType));
  options.insert("avcMediaStreamOptionClientSessionID", one_key("uuid", XPCObject(session)));
  if (display_identifier) {
    options.insert("CoreDeviceVideoDisplayMode", one_key("string", XPCObject("DisplayByID")));
    // The wrapper's integer is signed; identifiers beyond its range keep their bits.
    options.insert("VideoStreamForDisplayID", codable_int(static_cast<std::int64_t>(*display_identifier)));
  }
  return options;
}

}  // namespace

XPCDictionary codable_int(std::int64_t n) { return one_key("int", XPCObject(n)); }

XPCDictionary build_start_parameters(MediaStreamType type, std::string_view receiver_ip, std::uint16_t receiver_port,
                                     std::string_view sender_ip, std::uint16_t sender_port, ByteView offer,
                                     std::uint64_t client_features, const Uuid& session,
                                     std::optional<std::uint64_t> display_identifier) {
  XPCDictionary p;
  p.insert("receiverIP", XPCObject(std::string(receiver_ip)));
  // Ports are widened to 64 bits so that they travel as unsigned integers, unlike the signed ones
  // codable_int makes.
  p.insert("receiverPort", XPCObject(std::uint64_t{receiver_port}));
  p.insert("senderIP", XPCObject(std::string(sender_ip)));
  p.insert("senderPort", XPCObject(std::uint64_t{sender_port}));
  p.insert("timeout", XPCObject(kMediaStreamTimeout));
  p.insert("type", XPCObject(type == MediaStreamType::Audio ? "audio" : "video"));
  p.insert("direction", XPCObject("output"));
  // The offer is only a view, so its bytes are copied and the dictionary can outlive the caller's
  // buffer.
  p.insert("negotiatorOffer", XPCObject(xpc::XPCData{Bytes(offer.begin(), offer.end())}));
  p.insert("clientSupportedFeatures", XPCObject(client_features));
  p.insert("options", XPCObject(stream_options(session, display_identifier)));
  return p;
}

// Passing no display identifier keeps the options to the three common keys.
XPCDictionary build_start_audio_parameters(std::string_view receiver_ip, std::uint16_t receiver_port,
                                           std::string_view sender_ip, std::uint16_t sender_port, ByteView offer,
                                           std::uint64_t client_features, const Uuid& session) {
  return build_start_parameters(MediaStreamType::Audio, receiver_ip, receiver_port, sender_ip, sender_port, offer,
                                client_features, session, std::nullopt);
}

// The identifier is not optional here, so even 0 counts as given and adds both display keys.
XPCDictionary build_start_video_parameters(std::string_view receiver_ip, std::uint16_t receiver_port,
                                           std::string_view sender_ip, std::uint16_t sender_port, ByteView offer,
                                           std::uint64_t client_features, const Uuid& session,
                                           std::uint64_t display_identifier) {
  return build_start_parameters(MediaStreamType::Video, receiver_ip, receiver_port, sender_ip, sender_port, offer,
                                client_features, session, display_identifier);
}

// The stream is handed over to create and the wrapper is built from its result, so a failure there
// reaches the caller as an exception and no client is made.
asio::awaitable<DisplayServiceClient> DisplayServiceClient::from_stream(ReadWritePtr stream) {
  co_return DisplayServiceClient(co_await CoreDeviceServiceClient::create(std::move(stream)));
}

asio::awaitable<plist::Value> DisplayServiceClient::start_media_stream(XPCDictionary parameters) {
  co_return co_await client_.invoke(kStartFeature, std::move(parameters));
}

// Unlike the start request, this one names an action besides the feature, and its input is a plist
// value instead of an XPC dictionary.
asio::awaitable<plist::Value> DisplayServiceClient::stop_media_stream() {
  plist::Dictionary input;
  input.insert("stopAll", true);
  co_return co_await client_.invoke_with_plist_action(kStopFeature, kStopAction, plist::Value(std::move(input)));
}

asio::awaitable<DeviceInfoServiceClient> DeviceInfoServiceClient::from_stream(ReadWritePtr stream) {
  co_return DeviceInfoServiceClient(co_await CoreDeviceServiceClient::create(std::move(stream)));
}

// Although no input is passed, the request still carries an empty "CoreDevice.input" dictionary,
// which the tests check.
asio::awaitable<plist::Value> DeviceInfoServiceClient::get_display_info() {
  co_return co_await client_.invoke(kDisplayInfoFeature, std::nullopt);
}

}  // namespace pelorus::services::display_stream
