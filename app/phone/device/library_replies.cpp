#include "phone/device/library_replies.hpp"

#include <algorithm>

#include "brindle_device.h"
#include "phone/device/device_session.hpp"

namespace valtric::phone::device {

namespace {

using json = nlohmann::json;
using LibraryFailure = DeviceSession::LibraryFailure;

}  // namespace

std::string ScreenElement::line() const { return identifier ? caption + " \u2014 id: " + *identifier : caption; }

std::vector<ScreenElement> ScreenElement::list(const json& value) {
  if (!value.is_array() || !std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_object(); }))
    return {};
  std::vector<ScreenElement> elements;
  for (const json& item : value) {
    ScreenElement element;
    if (auto c = item.find("caption"); c != item.end() && c->is_string()) element.caption = c->get<std::string>();
    if (auto i = item.find("identifier"); i != item.end() && i->is_string()) element.identifier = i->get<std::string>();
    elements.push_back(std::move(element));
  }
  return elements;
}

void to_json(json& out, const ScreenElement& element) {
  out = json{{"caption", element.caption}};
  if (element.identifier) out["identifier"] = *element.identifier;
}

void from_json(const json& in, ScreenElement& element) {
  element.caption = in.at("caption").get<std::string>();
  element.identifier.reset();
  if (auto i = in.find("identifier"); i != in.end() && !i->is_null()) element.identifier = i->get<std::string>();
}

json readReply(const std::string& text) {
  const json reply = json::parse(text, nullptr, false);
  if (!reply.is_object()) throw LibraryFailure::message("unreadable answer");
  if (auto ok = reply.find("ok"); ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return reply;
  std::string error = "failed";
  if (auto e = reply.find("error"); e != reply.end() && e->is_string()) error = e->get<std::string>();
  if (auto invalid = reply.find("invalid"); invalid != reply.end() && invalid->is_boolean() && invalid->get<bool>())
    throw LibraryFailure::invalid(error);
  throw LibraryFailure::message(error);
}

bool stoppedReply(const char* text) {
  const json reply = json::parse(text, nullptr, false);
  if (!reply.is_object()) return false;
  const auto error = reply.find("error");
  return error != reply.end() && error->is_string() && error->get<std::string>().starts_with(DeviceSession::stopped);
}

std::optional<video::PixelSize> screenSize(const std::string& text) {
  const json reply = json::parse(text, nullptr, false);
  if (!reply.is_object()) return std::nullopt;
  const auto w = reply.find("width"), h = reply.find("height");
  if (w == reply.end() || h == reply.end() || !w->is_number_integer() || !h->is_number_integer()) return std::nullopt;
  return video::PixelSize{w->get<int>(), h->get<int>()};
}

bool fallsBackToScreenshot(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const video::FrameError&) {
    return true;
  } catch (const LibraryFailure& f) {
    const std::string& t = f.text();
    return f.kind() == LibraryFailure::Kind::message &&
           (t.starts_with(BR_AUDIO_START) || t.starts_with(BR_VIDEO_START)) && !t.ends_with(BR_NO_ANSWER);
  } catch (...) {
    return false;
  }
}

}  // namespace valtric::phone::device
