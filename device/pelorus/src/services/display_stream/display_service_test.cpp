/*
 * Checks the start parameters as plain data, then runs both clients against an in-process
 * RemoteXpcServer joined to them by a pipe pair. In the client tests a handler is registered on
 * features_ first, connect then starts the peer and creates the client, and after the call
 * last_request shows what the peer decoded. This covers both directions: the request as it arrived
 * and the output or error as the caller sees it.
 */
#include "services/display_stream/display_service.hpp"

#include <gtest/gtest.h>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "rsd/rsd_service.hpp"
#include "services/display_stream/offer.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace pelorus::services::display_stream {
namespace {

using xpc::XPCData;
using xpc::XPCDictionary;
using xpc::XPCObject;

// Both clients must satisfy the RsdService concept; a change that breaks it stops the build here
// instead of at a distant use.
static_assert(rsd::RsdService<DisplayServiceClient>);
static_assert(rsd::RsdService<DeviceInfoServiceClient>);

// Built from fixed bytes, so each run compares against the same session identifier.
const Uuid kSession = Uuid::v4({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
// The parameter builders copy the offer without parsing it, so a few bytes are enough for these
// tests.
const Bytes kOffer{0x62, 0x70, 0x6C, 0x69, 0x73, 0x74};

// Gives the keys in iteration order, which lets a comparison catch a reordered key as well as a
// missing one.
std::vector<std::string> keys_of(const XPCDictionary& d) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k);
  return keys;
}

// Throws when the key is absent or holds another type, so the test fails with the key's name
// instead of dereferencing null. The reference points into d, which must stay alive while it is
// used.
const XPCDictionary& dict(const XPCDictionary& d, std::string_view key) {
  const XPCObject* v = d.find(key);
  if (!v || !v->get<XPCDictionary>()) throw std::runtime_error("no dictionary under " + std::string(key));
  return *v->get<XPCDictionary>();
}

TEST(StartParameters, KeysTypesAndValuesInWireOrder) {
  const XPCDictionary p = build_start_audio_parameters("fd00::1", 61234, "fd00::2", 50000, kOffer, 140, kSession);
  EXPECT_EQ(keys_of(p),
            (std::vector<std::string>{"receiverIP", "receiverPort", "senderIP", "senderPort", "timeout", "type",
                                      "direction", "negotiatorOffer", "clientSupportedFeatures", "options"}));
  // The expected values spell out the integer type, because XPC tells signed from unsigned: a port
  // sent as a signed 61234 would not do.
  EXPECT_EQ(*p.find("receiverIP"), XPCObject("fd00::1"));
  EXPECT_EQ(*p.find("receiverPort"), XPCObject(std::uint64_t{61234}));
  EXPECT_EQ(*p.find("senderIP"), XPCObject("fd00::2"));
  EXPECT_EQ(*p.find("senderPort"), XPCObject(std::uint64_t{50000}));
  EXPECT_EQ(*p.find("timeout"), XPCObject(std::uint64_t{3600}));
  EXPECT_EQ(*p.find("type"), XPCObject("audio"));
  EXPECT_EQ(*p.find("direction"), XPCObject("output"));
  EXPECT_EQ(*p.find("negotiatorOffer"), XPCObject(XPCData{kOffer}));
  EXPECT_EQ(*p.find("clientSupportedFeatures"), XPCObject(std::uint64_t{140}));
}

TEST(StartParameters, AudioHasThreeOptionsVideoFive) {
  const XPCDictionary audio = build_start_audio_parameters("a", 1, "b", 50000, kOffer, 140, kSession);
  const XPCDictionary video = build_start_video_parameters("a", 1, "b", 50001, kOffer, 140, kSession, 3);
  const std::vector<std::string> common{"AVCMediaStreamNegotiatorTransportProtocolType",
                                        "AVCMediaStreamNegotiatorAccessNetworkType",
                                        "avcMediaStreamOptionClientSessionID"};
  EXPECT_EQ(keys_of(dict(audio, "options")), common);
  std::vector<std::string> with_display = common;
  // The video keys are the common ones plus two at the end, so this also pins that the display
  // options do not disturb the shared order.
  with_display.insert(with_display.end(), {"CoreDeviceVideoDisplayMode", "VideoStreamForDisplayID"});
  EXPECT_EQ(keys_of(dict(video, "options")), with_display);
  EXPECT_EQ(*video.find("type"), XPCObject("video"));

  const XPCDictionary& options = dict(video, "options");
  EXPECT_EQ(dict(options, "AVCMediaStreamNegotiatorTransportProtocolType"), codable_int(2));
  // Written out by hand once, so that codable_int itself is checked and not only compared with
  // itself.
  EXPECT_EQ(dict(options, "AVCMediaStreamNegotiatorAccessNetworkType"),
            (XPCDictionary{{"int", XPCObject(std::int64_t{1})}}));
  EXPECT_EQ(dict(options, "avcMediaStreamOptionClientSessionID"), (XPCDictionary{{"uuid", XPCObject(kSession)}}));
  EXPECT_EQ(dict(options, "CoreDeviceVideoDisplayMode"), (XPCDictionary{{"string", XPCObject("DisplayByID")}}));
  EXPECT_EQ(dict(options, "VideoStreamForDisplayID"), codable_int(3));
}

class DisplayServiceTest : public pelorus::testing::AsyncTest {
 protected:
  // The client has hung up by now: let the peer see it and finish before its stream goes.
  void TearDown() override { drain(); }

  // Starts the peer on one end of a new pipe and creates a client of the given type on the other.
  // Handlers are registered before this is called in the tests here.
  template <class Client>
  Client connect() {
    auto [mac, phone] = make_pipe_pair(executor());
    peer_ = std::make_unique<tools::phone::xpc::RemoteXpcServer>(std::move(phone));
    // The peer has to be running before the client is created, since both ends share the test's
    // executor and creation talks to the peer.
    spawn(peer_->serve(features_.handler()));
    // The named local gives the lambda a ReadWritePtr to capture and move from, instead of the
    // structured binding.
    ReadWritePtr stream = std::move(mac);
    // Neither client has a default constructor, so the coroutine returns an optional, which has
    // one. The lambda captures by reference; that holds because run finishes within this same
    // expression, while the closure is still alive.
    return run([&]() -> asio::awaitable<std::optional<Client>> {
             co_return co_await Client::from_stream(std::move(stream));
           }())
        .value();
  }
  // Returns a copy, whose life the tests extend by binding it to a const reference. At least one
  // request must have arrived, since back() on an empty list is undefined.
  XPCDictionary last_request() { return features_.requests().back(); }

  // Declared before peer_, so it is destroyed after it and outlives the server that uses its
  // handler.
  tools::phone::xpc::CoreDeviceFeatures features_;
  std::unique_ptr<tools::phone::xpc::RemoteXpcServer> peer_;
};

TEST_F(DisplayServiceTest, StartSendsTheParametersAndGivesTheWholeOutput) {
  // Echoing senderPort from the input shows that the reply was computed from the parameters that
  // arrived.
  features_.on_feature("com.apple.coredevice.feature.startmediastream", [](const XPCDictionary& input) {
    return XPCObject(XPCDictionary{{"senderPort", *input.find("senderPort")}, {"accepted", XPCObject(true)}});
  });
  DisplayServiceClient client = connect<DisplayServiceClient>();
  const Bytes offer = build_screen_video_offer("call", CallInfoBlob{0, 1, "Mac17,7", "2205.3.1", "25F71", {}, {}}, 9);
  XPCDictionary parameters = build_start_video_parameters("fd00::1", 50123, "fd00::2", 50001, offer, 140, kSession, 1);
  const plist::Value output = run(client.start_media_stream(parameters));

  plist::Dictionary expected;
  expected.insert("senderPort", 50001);
  expected.insert("accepted", true);
  EXPECT_EQ(output, plist::Value(expected));
  const XPCDictionary& request = last_request();
  // A plain invoke carries version 0 and no action, whereas the stop request below carries version
  // 2 and an action.
  EXPECT_EQ(*request.find("CoreDevice.CoreDeviceDDIProtocolVersion"), XPCObject(std::int64_t{0}));
  EXPECT_EQ(request.find("CoreDevice.actionIdentifier"), nullptr);
  // The phone decodes exactly what was built: every key, every integer type, the offer bytes.
  EXPECT_EQ(dict(request, "CoreDevice.input"), parameters);
}

TEST_F(DisplayServiceTest, StopAsksToStopAllWithTheStopAction) {
  features_.on_feature("com.apple.coredevice.feature.stopmediastream",
                       [](const XPCDictionary&) { return XPCObject(XPCDictionary{}); });
  DisplayServiceClient client = connect<DisplayServiceClient>();
  // An empty output dictionary is a valid answer, unlike a reply with no output at all.
  EXPECT_EQ(run(client.stop_media_stream()), plist::Value(plist::Dictionary{}));
  const XPCDictionary& request = last_request();
  EXPECT_EQ(*request.find("CoreDevice.CoreDeviceDDIProtocolVersion"), XPCObject(std::int64_t{2}));
  EXPECT_EQ(*request.find("CoreDevice.actionIdentifier"), XPCObject("com.apple.coredevice.action.mediastreamstop"));
  EXPECT_EQ(keys_of(request).back(), "CoreDevice.actionIdentifier");
  EXPECT_EQ(dict(request, "CoreDevice.input"), (XPCDictionary{{"stopAll", XPCObject(true)}}));
}

// Covers two different failures: the start feature answers with an explicit error, while the stop
// feature sends a raw reply that has no "CoreDevice.output" key.
TEST_F(DisplayServiceTest, RefusalsAndMissingOutputsAreCoreDeviceErrors) {
  features_.on_feature_error("com.apple.coredevice.feature.startmediastream", XPCObject("no stream for you"));
  features_.on_feature_raw("com.apple.coredevice.feature.stopmediastream", [](const XPCDictionary&) {
    return XPCObject(XPCDictionary{{"other", XPCObject(true)}});
  });
  DisplayServiceClient client = connect<DisplayServiceClient>();
  // Empty parameters are enough here, because the refusal does not depend on the input.
  EXPECT_EQ(failure_display(client.start_media_stream(XPCDictionary{})),
            "device returned an error: String(\"no stream for you\")");
  EXPECT_EQ(failure_display(client.stop_media_stream()), "device response missing required field `CoreDevice.output`");
}

TEST_F(DisplayServiceTest, DisplayInfoIsAskedWithoutInput) {
  features_.on_feature("com.apple.coredevice.feature.getdisplayinfo", [](const XPCDictionary&) {
    return XPCObject(
        XPCDictionary{{"displays", xpc::XPCArray{XPCDictionary{{"width", XPCObject(std::uint64_t{1170})},
                                                               {"height", XPCObject(std::uint64_t{2532})}}}}});
  });
  DeviceInfoServiceClient client = connect<DeviceInfoServiceClient>();
  const plist::Value output = run(client.get_display_info());
  const plist::Array* displays = output.as_dictionary() ? output.as_dictionary()->get_array("displays") : nullptr;
  // These two are ASSERTs because the lines after them dereference the array and its first
  // element.
  ASSERT_NE(displays, nullptr);
  ASSERT_EQ(displays->size(), 1u);
  EXPECT_EQ((*displays)[0].as_dictionary()->get_unsigned("height"), 2532u);
  const XPCDictionary& request = last_request();
  // The input key must still be present, since dict throws when it is missing; only its contents
  // are empty.
  EXPECT_TRUE(dict(request, "CoreDevice.input").empty());
  EXPECT_EQ(request.find("CoreDevice.actionIdentifier"), nullptr);
}

}  // namespace
}  // namespace pelorus::services::display_stream
