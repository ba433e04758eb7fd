// Every text the iPhone viewer shows: its panel, its model's delivery states.
#pragma once

#include <string_view>

namespace valtric::phone::viewer {

// The members are views of string literals, which live as long as the program, so a view can be
// kept without copying. ViewerModelTest spells out the delivery states itself instead of naming
// these constants, so a change of wording here needs the same change there.
struct ViewerTexts {
  // Also the reply to an answer that is nothing but white space, since the text is trimmed before
  // it is judged.
  static constexpr std::string_view enterAnswer = "Enter an answer first";
  // 4 KB means 4096 bytes of UTF-8, not characters: 1366 euro signs of 3 bytes each make 4098 and
  // are refused.
  static constexpr std::string_view shortenAnswer = "Shorten the answer to 4 KB";
  // The test expects the ellipsis as the bytes E2 80 A6, so literals have to be compiled as UTF-8.
  static constexpr std::string_view delivering = "Delivering\u2026";
  static constexpr std::string_view deliveryUnconfirmed = "Delivery unconfirmed";
  static constexpr std::string_view viewerTitle = "iPhone";
  static constexpr std::string_view home = "Home";
  static constexpr std::string_view switcher = "Switcher";
  static constexpr std::string_view switcherHelp = "Open the iPhone app switcher";
  static constexpr std::string_view openApp = "Open app";
  static constexpr std::string_view findWithSpotlight = "Find with Spotlight";
  static constexpr std::string_view spotlightHelp = "Open Spotlight on iPhone";
  static constexpr std::string_view spotlight = "Spotlight";
  static constexpr std::string_view up = "Up";
  static constexpr std::string_view down = "Down";
  static constexpr std::string_view typeOnIPhone = "Type on iPhone";
  static constexpr std::string_view typeHint = "Select a phone field first";
  static constexpr std::string_view type = "Type";
  static constexpr std::string_view returnKey = "Return";
  static constexpr std::string_view deleteHelp = "Delete one character";
  static constexpr std::string_view deleteKey = "Delete key";
  static constexpr std::string_view answer = "Answer";
  static constexpr std::string_view replyHint = "Reply to iPhone";
  static constexpr std::string_view sendAnswer = "Send answer";
  static constexpr std::string_view latestAppForReplies = "Use the latest iPhone app for replies.";
  static constexpr std::string_view currentTask = "Current task";
  static constexpr std::string_view gestures = "Gestures";
  static constexpr std::string_view gesturesHint = "Click to tap. Drag to swipe. Scroll to move through a page.";
  static constexpr std::string_view endSession = "End session";
  static constexpr std::string_view closeViewer = "Close viewer";

  static constexpr std::string_view receivedOnIPhone = "Received on iPhone";
};

}  // namespace valtric::phone::viewer
