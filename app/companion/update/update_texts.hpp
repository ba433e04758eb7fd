// Every text the updater shows or logs.
#pragma once

#include <string>
#include <string_view>

namespace valtric::companion::update {

// The constants are views of string literals, which live as long as the program, so they can be
// returned and kept without copying. They have to be turned into a std::string before anything is
// appended to them.
struct UpdateTexts {
  using Text = std::string_view;

  // The windows.
  static constexpr Text windowTitle = "Software Update";
  static constexpr Text foundTitle = "A new version of Varora Orrin is available!";
  static constexpr Text releaseNotes = "Release Notes";
  static constexpr Text installAndRelaunch = "Install and Relaunch";
  static constexpr Text later = "Later";
  static constexpr Text cancel = "Cancel";
  static constexpr Text ok = "OK";
  static constexpr Text downloading = "Downloading update\u2026";
  static constexpr Text preparing = "Checking the update\u2026";
  static constexpr Text upToDate = "You're up to date.";
  static constexpr Text waitingTitle = "The update is ready.";
  static constexpr Text waitingInfo =
      "Varora Orrin will offer it again once the voice session or the iPhone viewer has ended.";
  static constexpr Text failedTitle = "Update Error";

  // "Varora Orrin 1.2 is now available—you have 1.1. Would you like to install it now?"
  static std::string foundInfo(const std::string& version, const std::string& current) {
    return "Varora Orrin " + version + " is now available\u2014you have " + current +
           ". Would you like to install it now?";
  }
  // "Varora Orrin 1.1 is the newest version available."
  static std::string newestInfo(const std::string& current) {
    return "Varora Orrin " + current + " is the newest version available.";
  }

  // The refusals, each one sentence; nothing is installed after any of them.
  static constexpr Text noFeed = "This build of Varora Orrin has no update feed.";
  // Told before the feed is fetched, because an archive could not be verified without a valid key.
  static constexpr Text badKey = "This build of Varora Orrin has no valid update key.";
  static constexpr Text insecure = "The update server's address is not secure.";
  static constexpr Text untrusted = "The update server's certificate could not be verified.";
  static constexpr Text unreachable = "The update server could not be reached.";
  static constexpr Text serverError = "The update server answered with an error.";
  // Also stands for a feed over the size limit and for a new version whose feed entry gives no
  // length.
  static constexpr Text feedUnreadable = "The update feed could not be read.";
  // The trailing underscore is needed because `unsigned` is a C++ keyword.
  static constexpr Text unsigned_ = "The update is not signed.";
  static constexpr Text badSignature = "The update's signature is not valid.";
  static constexpr Text wrongLength = "The update's size does not match the feed.";
  static constexpr Text cutShort = "The update's download was cut short.";
  static constexpr Text outsidePath = "The update's archive holds a file outside its folder.";
  // The updater may append a line break and the technical cause to this sentence, then cut the
  // message at the first break. The sentence itself must therefore stay on one line.
  static constexpr Text badArchive = "The update's archive could not be unpacked.";
  // Covers missing bundle information as well as a program that is absent, not a regular file or
  // not executable by its owner.
  static constexpr Text notTheApp = "The update's archive does not hold Varora Orrin.";
  // Used both when the free space is below the archive's length before the download and when the
  // disk fills up during it.
  static constexpr Text diskFull = "There is not enough space on the disk for the update.";
  static constexpr Text writeFailed = "The update could not be written to the disk.";
  // Also the answer for an equal version, since the unpacked release has to be strictly newer.
  static constexpr Text downgrade = "The update is not newer than the installed version.";
  // Told when the person chooses to install, not when the version is found, so such a copy still
  // shows the offer.
  static constexpr Text notInstalled =
      "This copy of Varora Orrin is not an installed release, so it cannot update itself.";
  static constexpr Text cannotReplace = "Varora Orrin could not replace its files with the update.";
  // A cancelled download returns to idle without showing this sentence.
  static constexpr Text cancelled = "The update was cancelled.";

  // Log lines.
  static constexpr Text logChecked = "Update check: ";
  static constexpr Text logInstalled = "Update installed: ";
};

}  // namespace valtric::companion::update
