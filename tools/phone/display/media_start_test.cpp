/*
 * Checks the strict readers against requests built by the device library, so that the two sides of
 * the format are held to each other. Unchanged video and audio requests must pass and give back
 * their port, and for video the stream identifier. After that, a table of changes is applied one
 * at a time to fresh video requests, and each must be refused under the expected field path. The
 * stop request is tested with small dictionaries written by hand.
 */
#include "tools/phone/display/media_start.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/random.hpp"
#include "services/display_stream/display_service.hpp"
#include "services/display_stream/offer.hpp"
#include "services/display_stream/zlib_compressor.hpp"
#include "tools/phone/xpc/strict_fields.hpp"

namespace tools::phone::display {

using xpc::Refused;
namespace {

namespace ds = pelorus::services::display_stream;
using pelorus::xpc::XPCData;
using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;

// The order is the Mac's address, the phone's address, then the display. These must agree with the
// addresses and display number in the builders below, or the unchanged requests would fail.
const MediaEnds kEnds{"fd5c:70ad:1::2", "fd5c:70ad:1::1", 1};
const ds::CallInfoBlob kInfo{0, 1, "Mac17,7", "2205.3.1", "25F71", std::nullopt, std::nullopt};

// The requests the device library itself builds.
XPCDictionary videoStart() {
  // A new random session each time is harmless, since the reader checks only that it is a UUID.
  const pelorus::Uuid session = pelorus::crypto::random_uuid(pelorus::crypto::system_random());
  // The 7 given to the offer is the stream identifier the first test expects back, and the last 1
  // is the display number from kEnds.
  return ds::build_start_video_parameters("fd5c:70ad:1::2", 61000, "fd5c:70ad:1::1", 50001,
                                          ds::build_screen_video_offer("CALL", kInfo, 7), 140, session, 1);
}
XPCDictionary audioStart() {
  const pelorus::Uuid session = pelorus::crypto::random_uuid(pelorus::crypto::system_random());
  return ds::build_start_audio_parameters("fd5c:70ad:1::2", 61002, "fd5c:70ad:1::1", 50000,
                                          ds::build_screen_audio_offer("CALL", kInfo), 140, session);
}

// Gives a reference into the request itself, so a case can edit its options in place. The request
// must hold an options dictionary, because the pointers are not checked.
XPCDictionary& options(XPCDictionary& start) { return *start.find("options")->get<XPCDictionary>(); }

TEST(MediaStart, TheLibrarysOwnRequestsPass) {
  const MediaStart video = readMediaStart(videoStart(), kEnds);
  EXPECT_TRUE(video.video);
  EXPECT_EQ(video.receiverPort, 61000);
  EXPECT_EQ(video.stream, 7u) << "the offer's stream identifier";
  const MediaStart audio = readMediaStart(audioStart(), kEnds);
  EXPECT_FALSE(audio.video);
  EXPECT_EQ(audio.receiverPort, 61002);
  // The same address written another way is the same address.
  XPCDictionary longhand = videoStart();
  // Relies on insert replacing the value where the key already stands: if the key moved to the
  // end, the order check would refuse the request.
  longhand.insert("receiverIP", XPCObject("fd5c:70ad:1:0:0:0:0:2"));
  EXPECT_NO_THROW(readMediaStart(longhand, kEnds));
}

// A field may appear in several cases, once for each way it can be wrong: position, type, range or
// value.
TEST(MediaStart, EachFieldThatDiffersIsRefusedByName) {
  struct Case {
    const char* field;
    std::function<void(XPCDictionary&)> change;
  } cases[] = {
      {"receiverIP",
       [](XPCDictionary& d) {
         // Puts receiverPort ahead of receiverIP and rebuilds the dictionary in that order. The
         // refusal names receiverIP, the key that was due first.
         auto entries = XPCDictionary(d).take_entries();
         std::swap(entries[0], entries[1]);
         d = XPCDictionary{};
         for (auto& [key, value] : entries) d.insert(key, value);
       }},
      {"receiverIP", [](XPCDictionary& d) { d.insert("receiverIP", XPCObject("fd5c:70ad:9::2")); }},
      {"receiverIP", [](XPCDictionary& d) { d.insert("receiverIP", XPCObject("phone.example")); }},
      {"receiverPort", [](XPCDictionary& d) { d.insert("receiverPort", XPCObject(std::int64_t{61000})); }},
      {"receiverPort", [](XPCDictionary& d) { d.insert("receiverPort", XPCObject(std::uint64_t{70000})); }},
      {"senderIP", [](XPCDictionary& d) { d.insert("senderIP", XPCObject("fd5c:70ad:1::3")); }},
      {"senderPort", [](XPCDictionary& d) { d.insert("senderPort", XPCObject(std::uint64_t{50000})); }},
      {"timeout", [](XPCDictionary& d) { d.insert("timeout", XPCObject(std::uint64_t{60})); }},
      {"type", [](XPCDictionary& d) { d.insert("type", XPCObject("screen")); }},
      {"direction", [](XPCDictionary& d) { d.insert("direction", XPCObject("input")); }},
      {"negotiatorOffer",
       [](XPCDictionary& d) {
         // Three bytes that form no property list, so the path stops at the offer and names no key
         // inside it.
         d.insert("negotiatorOffer", XPCObject(XPCData{{1, 2, 3}}));
       }},
      {"negotiatorOffer.avcMediaStreamNegotiatorMediaBlob",
       [](XPCDictionary& d) {
         // A sound zlib stream with the right mode, 5, but its message has only fields 1 and 2.
         // The search for field 5 comes up empty, and the blob is refused for naming no stream.
         const pelorus::Bytes blob = ds::zlib_compress(pelorus::Bytes{0x08, 0x01, 0x10, 0x01}, 6);
         d.insert("negotiatorOffer", XPCObject(XPCData{ds::build_offer_plist("CALL", kInfo, blob, 5)}));
       }},
      {"negotiatorOffer.avcMediaStreamNegotiatorMode",
       [](XPCDictionary& d) {
         // An audio offer inside a video request is reported by its mode, 6 instead of 5, because
         // the mode is compared before the blob is inflated.
         d.insert("negotiatorOffer", XPCObject(XPCData{ds::build_screen_audio_offer("CALL", kInfo)}));
       }},
      {"clientSupportedFeatures", [](XPCDictionary& d) { d.insert("clientSupportedFeatures", XPCObject("140")); }},
      {"clientSupportedFeatures",
       [](XPCDictionary& d) { d.insert("clientSupportedFeatures", XPCObject(std::uint64_t{141})); }},
      {"options.VideoStreamForDisplayID", [](XPCDictionary& d) { options(d).remove("VideoStreamForDisplayID"); }},
      {"options.VideoStreamForDisplayID.int",
       [](XPCDictionary& d) { options(d).insert("VideoStreamForDisplayID", XPCObject(ds::codable_int(2))); }},
      {"options.AVCMediaStreamNegotiatorTransportProtocolType.int",
       [](XPCDictionary& d) {
         // The number is the expected 2, but unsigned, so this case fails on type alone.
         options(d).insert("AVCMediaStreamNegotiatorTransportProtocolType",
                           XPCObject(XPCDictionary{{"int", XPCObject(std::uint64_t{2})}}));
       }},
      {"options.CoreDeviceVideoDisplayMode.string",
       [](XPCDictionary& d) {
         options(d).insert("CoreDeviceVideoDisplayMode", XPCObject(XPCDictionary{{"string", XPCObject("Mirror")}}));
       }},
      {"options.avcMediaStreamOptionClientSessionID.uuid",
       [](XPCDictionary& d) {
         // The wrapper key is right and the value is text, which puts the fault one level down, at
         // ".uuid".
         options(d).insert("avcMediaStreamOptionClientSessionID",
                           XPCObject(XPCDictionary{{"uuid", XPCObject("not a uuid")}}));
       }},
      {"extra", [](XPCDictionary& d) { d.insert("extra", XPCObject(true)); }},
  };
  for (const Case& c : cases) {
    // Each case begins with an unchanged request, so one change cannot hide or cause the failure
    // of another.
    XPCDictionary start = videoStart();
    c.change(start);
    try {
      readMediaStart(start, kEnds);
      // Records the failure and carries on, so one run shows all the cases that wrongly pass.
      ADD_FAILURE() << c.field << ": passed";
    } catch (const Refused& e) {
      EXPECT_EQ(e.field(), c.field) << e.what();
    }
  }
}

TEST(MediaStart, TheStopAsksToStopAllAndNothingElse) {
  EXPECT_NO_THROW(readMediaStop(XPCDictionary{{"stopAll", XPCObject(true)}}));
  EXPECT_THROW(readMediaStop(XPCDictionary{{"stopAll", XPCObject(false)}}), Refused);
  // An integer 1 must not be taken for true.
  EXPECT_THROW(readMediaStop(XPCDictionary{{"stopAll", XPCObject(std::uint64_t{1})}}), Refused);
  EXPECT_THROW(readMediaStop(XPCDictionary{}), Refused);
}

}  // namespace
}  // namespace tools::phone::display
