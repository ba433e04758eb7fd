/*
 * Registers handlers for CoreDevice features: display information, media start, media stop and
 * screen capture. Each handler checks the action identifier, then the input, and only then acts
 * and replies. A request that breaks the expected form throws Refused, while a well-formed capture
 * request the phone cannot meet gets an ordinary reply holding an error. The start and stop
 * handlers share one ScreenStream, kept alive by the shared pointers they capture.
 */
#include "tools/phone/display/display_services.hpp"

#include "tools/phone/xpc/strict_fields.hpp"
#include "tools/phone/screen/png_picture.hpp"
#include "tools/phone/screen/screen_picture.hpp"

namespace tools::phone::display {

using xpc::dictionary_member;
using xpc::expect_keys;
using xpc::Refused;
using xpc::text_is;
using xpc::text_member;

using pelorus::xpc::XPCArray;
using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;

namespace {
constexpr const char* kDisplayInfoFeature = "com.apple.coredevice.feature.getdisplayinfo";
constexpr const char* kStartFeature = "com.apple.coredevice.feature.startmediastream";
constexpr const char* kStopFeature = "com.apple.coredevice.feature.stopmediastream";
constexpr const char* kStopAction = "com.apple.coredevice.action.mediastreamstop";
constexpr const char* kCaptureFeature = "com.apple.coredevice.feature.capturescreenshot";
constexpr const char* kCaptureAction = "com.apple.coredevice.action.capturescreenshot";
constexpr const char* kActionKey = "CoreDevice.actionIdentifier";
constexpr const char* kInputKey = "CoreDevice.input";

XPCObject output(XPCDictionary value) { return XPCDictionary{{"CoreDevice.output", XPCObject(std::move(value))}}; }
XPCObject failure(std::string text) { return XPCDictionary{{"CoreDevice.error", XPCObject(std::move(text))}}; }

// The request's action identifier: `want`, or none when `want` is null.
void expectAction(const XPCDictionary& request, const char* want) {
  // With no action wanted, the key's mere presence is refused, whatever value it holds.
  const XPCObject* action = request.find(kActionKey);
  if (!want) {
    if (action) throw Refused(kActionKey, "is not expected");
    return;
  }
  text_is(request, kActionKey, "", want);
}

const XPCDictionary& input(const XPCDictionary& request) { return dictionary_member(request, kInputKey, ""); }
}  // namespace

void serveDisplayInfo(xpc::CoreDeviceFeatures& features) {
  features.on_feature_raw(kDisplayInfoFeature, [](const XPCDictionary& request) {
    expectAction(request, nullptr);
    // The input is still read although nothing is wanted from it: with an empty key list, a key
    // inside it is refused.
    expect_keys(input(request), {}, kInputKey);
    // The unique identifier is the one that screen capture compares against, so the two answers
    // have to keep using the same constant. The native size is width first, then height, both sent
    // as doubles.
    XPCDictionary display{
        {"displayId", XPCObject(kDisplayId)},
        {"uniqueId", XPCObject(kDisplayUniqueId)},
        {"nativeSize", XPCObject(XPCArray{XPCObject(double(screen::PhoneScreen::kWidth)),
                                          XPCObject(double(screen::PhoneScreen::kHeight))})},
        {"external", XPCObject(false)},
        {"primary", XPCObject(true)},
        {"active", XPCObject(true)},
    };
    return output(XPCDictionary{{"displays", XPCObject(XPCArray{XPCObject(std::move(display))})}});
  });
}

void serveDisplay(xpc::CoreDeviceFeatures& features, std::shared_ptr<ScreenStream> stream, MediaEnds ends) {
  // Captured by value because the handler runs after serveDisplay has returned; references to its
  // parameters would dangle.
  features.on_feature_raw(kStartFeature, [stream, ends](const XPCDictionary& request) {
    expectAction(request, nullptr);
    // The whole request is read before the stream is touched, so a refused start leaves a running
    // stream as it was.
    const MediaStart start = readMediaStart(input(request), ends);
    // The phone has no sound to send: an audio stream starts and stays silent.
    if (start.video) stream->play(start.receiverPort, start.stream);
    return output({});
  });
  features.on_feature_raw(kStopFeature, [stream](const XPCDictionary& request) {
    expectAction(request, kStopAction);
    readMediaStop(input(request));
    stream->stop();
    return output({});
  });
}

void serveScreenCapture(xpc::CoreDeviceFeatures& features, std::shared_ptr<screen::PhoneScreen> screen) {
  features.on_feature_raw(kCaptureFeature, [screen](const XPCDictionary& request) {
    expectAction(request, kCaptureAction);
    const XPCDictionary& in = input(request);
    // The display identifier is optional, so the key list is picked by its presence. When present
    // it comes after the format.
    if (in.find("displayUniqueID"))
      expect_keys(in, {"requestedFormat", "displayUniqueID"}, kInputKey);
    else
      expect_keys(in, {"requestedFormat"}, kInputKey);
    const std::string& format = text_member(in, "requestedFormat", kInputKey);
    if (format != "png" && format != "jpeg")
      throw Refused(std::string(kInputKey) + ".requestedFormat", "is \"" + format + "\", not png or jpeg");
    // The value is read only if the key exists. Another display's identifier gives an error reply
    // rather than a refusal.
    if (in.find("displayUniqueID") && text_member(in, "displayUniqueID", kInputKey) != kDisplayUniqueId)
      return failure("no display with that unique identifier");
    // "jpeg" passes the format check above and ends here as an error reply, whereas "gif" would
    // already have thrown. An unknown display is reported before this.
    if (format == "jpeg") return failure("this phone captures its screen as PNG only");
    const std::vector<std::uint8_t> png =
        screen::encodePng(screen::drawScreen(*screen, clockText(std::chrono::system_clock::now())));
    return output(XPCDictionary{{"image", XPCObject(pelorus::xpc::XPCData{png})}});
  });
}

}  // namespace tools::phone::display
