// The device library's replies as the device session reads them: the JSON reply texts, their
// failures and the element records they carry.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "phone/video/live_decoder.hpp"

namespace valtric::phone::device {

// One accessibility element of the screen.
struct ScreenElement {
  std::string caption;
  std::optional<std::string> identifier;

  std::string line() const;
  // The elements of a decoded "elements" value; anything but an array of objects gives none.
  static std::vector<ScreenElement> list(const nlohmann::json& value);
  friend bool operator==(const ScreenElement&, const ScreenElement&) = default;
};
void to_json(nlohmann::json& out, const ScreenElement& element);
void from_json(const nlohmann::json& in, ScreenElement& element);

// A reply: the object itself when its "ok" is true; else its "error" (or "failed") as a
// DeviceSession::LibraryFailure, of kind invalid when "invalid" is true. Unreadable text is one too.
nlohmann::json readReply(const std::string& text);

// An alive reply that says the ask was stopped: it tells nothing about the connection.
bool stoppedReply(const char* text);

// The width and height of a screen reply; none when it is no such reply.
std::optional<video::PixelSize> screenSize(const std::string& text);

// Whether a key-frame failure is one to answer with a still screenshot: a picture that could not
// be decoded, or a display stream whose audio or video could not start (not for want of an answer).
bool fallsBackToScreenshot(std::exception_ptr failure);

}  // namespace valtric::phone::device
