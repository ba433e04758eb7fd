/*
 * Holds the companion's texts to one typography and pins the exact wording of some of them. The
 * list at the top is written by hand, and everyText() joins it with the strings of the set-up
 * steps; two of the tests walk over the joined list. A text that is not in it passes through
 * neither loop, so a new entry of the table has to be added here as well. The last test compares
 * long texts word for word, which the byte rules cannot do.
 */
#include "companion/core/companion_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace valtric::companion::core {
namespace {

// Every text of the table.
constexpr CompanionTexts::Text all[] = {
    CompanionTexts::appName,
    CompanionTexts::menuSettings,
    CompanionTexts::menuCheckForUpdates,
    CompanionTexts::menuAutomaticUpdates,
    CompanionTexts::menuViewIPhone,
    CompanionTexts::menuShow,
    CompanionTexts::menuCloseWindow,
    CompanionTexts::menuQuit,
    CompanionTexts::menuEdit,
    CompanionTexts::menuCut,
    CompanionTexts::menuCopy,
    CompanionTexts::menuPaste,
    CompanionTexts::menuSelectAll,
    CompanionTexts::alreadyRunning,
    CompanionTexts::okButton,
    CompanionTexts::couldNotStart,
    CompanionTexts::logLaunched,
    CompanionTexts::logPairingDelivered,
    CompanionTexts::logPairingUnavailable,
    CompanionTexts::usePairIPhone,
    CompanionTexts::viewBusy,
    CompanionTexts::viewUnlockMac,
    CompanionTexts::viewOther,
    CompanionTexts::finishVoiceBeforeQuitting,
    CompanionTexts::stoppedReason,
    CompanionTexts::stopVoiceToRestore,
    CompanionTexts::viewerCancelled,
    CompanionTexts::viewerUpright,
    CompanionTexts::viewerOther,
    CompanionTexts::remoteEnabled,
    CompanionTexts::remoteOff,
    CompanionTexts::stopVoiceItem,
    CompanionTexts::cancelVoiceItem,
    CompanionTexts::idleVoice,
    CompanionTexts::driverMissing,
    CompanionTexts::receivedOnIPhone,
    CompanionTexts::finishSetupFirst,
    CompanionTexts::anotherTask,
    CompanionTexts::checkYourMac,
    CompanionTexts::completeSetup,
    CompanionTexts::valtricBusy,
    CompanionTexts::startSharingAgain,
    CompanionTexts::stopValtricItem,
    CompanionTexts::logAuthenticated,
    CompanionTexts::logDeclinedPrefix,
    CompanionTexts::logLivePrefix,
    CompanionTexts::openValtric,
    CompanionTexts::installTitle,
    CompanionTexts::installInfo,
    CompanionTexts::installButton,
    CompanionTexts::laterButton,
    CompanionTexts::accessibilitySettingsURL,
    CompanionTexts::localNetworkSettingsURL,
    CompanionTexts::routeWaiting,
    CompanionTexts::setupGuideButton,
    CompanionTexts::setupGuideHelp,
    CompanionTexts::lookingForIPhone,
    CompanionTexts::valtricPaused,
    CompanionTexts::readyForVoice,
    CompanionTexts::iPhoneConnected,
    CompanionTexts::detailOffline,
    CompanionTexts::detailPaused,
    CompanionTexts::detailReady,
    CompanionTexts::detailConnected,
    CompanionTexts::detailTravel,
    CompanionTexts::detailOther,
    CompanionTexts::dismissMessage,
    CompanionTexts::rowControl,
    CompanionTexts::rowVoice,
    CompanionTexts::rowAccessibility,
    CompanionTexts::rowValtric,
    CompanionTexts::voiceNoDriver,
    CompanionTexts::voiceValtricDriver,
    CompanionTexts::voiceCorvaleDriver,
    CompanionTexts::axGranted,
    CompanionTexts::axMissing,
    CompanionTexts::valtricPausedDetail,
    CompanionTexts::valtricRunning,
    CompanionTexts::valtricMissing,
    CompanionTexts::offerHelp,
    CompanionTexts::offerInstalling,
    CompanionTexts::offerInstall,
    CompanionTexts::offerAllow,
    CompanionTexts::offerReview,
    CompanionTexts::offerOpen,
    CompanionTexts::readyMark,
    CompanionTexts::hintReady,
    CompanionTexts::hintOther,
    CompanionTexts::localNetworkPath,
    CompanionTexts::settingsButton,
    CompanionTexts::retryButton,
    CompanionTexts::pairIPhone,
    CompanionTexts::viewIPhone,
    CompanionTexts::viewIPhoneHelp,
    CompanionTexts::pairTitle,
    CompanionTexts::pairLine1,
    CompanionTexts::pairLine2,
    CompanionTexts::pairCodeLabel,
    CompanionTexts::pairKeepPrivate,
    CompanionTexts::getIPhoneApp,
    CompanionTexts::doneButton,
    CompanionTexts::welcomeScanLabel,
    CompanionTexts::welcomeTitle,
    CompanionTexts::retryTitle,
    CompanionTexts::welcomeMessage,
    CompanionTexts::welcomeWifi,
    CompanionTexts::welcomeDeveloper,
    CompanionTexts::welcomeGetApp,
    CompanionTexts::quitButton,
    CompanionTexts::guideDashboard,
    CompanionTexts::guideStepPrefix,
    CompanionTexts::guideStepOf,
    CompanionTexts::guideAway,
    CompanionTexts::guideBack,
    CompanionTexts::guideNext,
    CompanionTexts::guideGetBothApps,
    CompanionTexts::guideGetTailscale,
    CompanionTexts::guideUpdating,
    CompanionTexts::guideDisableRemote,
    CompanionTexts::guideEnableRemote,
    CompanionTexts::guideWifiUnavailable,
    CompanionTexts::guideViaTailscale,
    CompanionTexts::guideWaitingTailscale,
    CompanionTexts::guideRemoteOff,
    CompanionTexts::guideGetAppsPrefix,
    CompanionTexts::guideGetAppsSuffix,
    CompanionTexts::enterAnswer,
    CompanionTexts::shortenAnswer,
    CompanionTexts::delivering,
    CompanionTexts::deliveryUnconfirmed,
    CompanionTexts::viewerTitle,
    CompanionTexts::home,
    CompanionTexts::switcher,
    CompanionTexts::switcherHelp,
    CompanionTexts::openApp,
    CompanionTexts::findWithSpotlight,
    CompanionTexts::spotlightHelp,
    CompanionTexts::spotlight,
    CompanionTexts::up,
    CompanionTexts::down,
    CompanionTexts::typeOnIPhone,
    CompanionTexts::typeHint,
    CompanionTexts::type,
    CompanionTexts::returnKey,
    CompanionTexts::deleteHelp,
    CompanionTexts::deleteKey,
    CompanionTexts::answer,
    CompanionTexts::replyHint,
    CompanionTexts::sendAnswer,
    CompanionTexts::latestAppForReplies,
    CompanionTexts::currentTask,
    CompanionTexts::gestures,
    CompanionTexts::gesturesHint,
    CompanionTexts::endSession,
    CompanionTexts::closeViewer,
    CompanionTexts::microphoneLevel,
    CompanionTexts::percentSuffix,
    CompanionTexts::orbResource,
};

// Every text of the table and of the set-up steps.
std::vector<CompanionTexts::Text> everyText() {
  std::vector<CompanionTexts::Text> every(std::begin(all), std::end(all));
  for (const auto& step : CompanionTexts::steps) {
    // The second and third instructions go in unconditionally, so a step that leaves one of them
    // empty fails the emptiness check in NoTextUsesPlainStandInsOrLooseSpace.
    every.insert(every.end(), {step.title, step.summary, step.instructions[1], step.instructions[2]});
    // An empty first instruction is left out, since the same check would reject it; one with text
    // of its own is checked like the rest.
    if (!step.instructions[0].empty()) every.push_back(step.instructions[0]);  // the first is made with a host
  }
  return every;
}

// The only characters outside ASCII, as bytes: the ellipsis, the apostrophe, the arrow, the middle
// dot, the command sign and the two quotes.
constexpr CompanionTexts::Text typographic[] = {"\xE2\x80\xA6", "\xE2\x80\x99", "\xE2\x86\x92", "\xC2\xB7",
                                                "\xE2\x8C\x98", "\xE2\x80\x9C", "\xE2\x80\x9D"};

// Walks each text byte by byte: ASCII is passed over, and anything else must begin one of the
// listed sequences. For "Settings" with its ellipsis, bytes 0 to 7 are ASCII, the three-byte
// sequence matches at 8, and the position moves to 11, the end of the text.
TEST(CompanionTexts, OutsideAsciiOnlyTheTypographicCharactersStandAsTheirExactBytes) {
  for (CompanionTexts::Text text : everyText()) {
    for (std::size_t at = 0; at < text.size();) {
      // Where char is signed, a byte from 0x80 up is negative and would count as ASCII without the
      // cast; 0xE2, for one, would be -30.
      if (static_cast<unsigned char>(text[at]) < 0x80) {
        ++at;
        continue;
      }
      // The position only moves by whole characters, so it stands at the start of one here and a
      // match cannot begin in the middle of a sequence.
      const auto known = std::find_if(std::begin(typographic), std::end(typographic),
                                      [&](CompanionTexts::Text t) { return text.substr(at).starts_with(t); });
      // This has to be an ASSERT: it leaves the test when nothing matched, before the next line
      // would dereference the end iterator.
      ASSERT_NE(known, std::end(typographic)) << text << " at byte " << at;
      at += known->size();
    }
  }
  // The loop takes a known character at any place, even a wrong one. These comparisons fix which
  // character stands where in five of the texts.
  EXPECT_EQ(CompanionTexts::menuSettings, "Settings\xE2\x80\xA6");
  // A hex escape takes in every hex digit that follows it. The t after \x99 is not one, so the
  // literal can go on; a letter from a to f there would need the literal split in two.
  EXPECT_EQ(CompanionTexts::couldNotStart, "Varora Orrin couldn\xE2\x80\x99t start");
  EXPECT_EQ(CompanionTexts::logAuthenticated, "Live \xC2\xB7 authenticated");
  EXPECT_EQ(CompanionTexts::viewIPhoneHelp, "Open the interactive viewer without starting voice (\xE2\x8C\x98I)");
  EXPECT_EQ(CompanionTexts::localNetworkPath, "Privacy & Security \xE2\x86\x92 Local Network");
}

TEST(CompanionTexts, NoTextUsesPlainStandInsOrLooseSpace) {
  for (CompanionTexts::Text text : everyText()) {
    EXPECT_TRUE(base::isValidUTF8(text)) << text;
    EXPECT_EQ(text.find("..."), CompanionTexts::Text::npos) << text;
    EXPECT_EQ(text.find('\''), CompanionTexts::Text::npos) << text;
    EXPECT_EQ(text.find("  "), CompanionTexts::Text::npos) << text;
    // front() and back() below are undefined on an empty text, so an empty one ends the test here.
    ASSERT_FALSE(text.empty());
    // These are pieces to be joined to other text, so a space at their edge is part of them. The
    // match is by content and not by entry, so a text with the same characters as one of these is
    // exempt too. guideGetAppsSuffix is not among them and must have no space at either end.
    const bool affix = text == CompanionTexts::logDeclinedPrefix || text == CompanionTexts::logLivePrefix ||
                       text == CompanionTexts::guideStepPrefix || text == CompanionTexts::guideStepOf ||
                       text == CompanionTexts::guideGetAppsPrefix || text == CompanionTexts::percentSuffix;
    if (!affix) {
      EXPECT_NE(text.front(), ' ') << text;
      EXPECT_NE(text.back(), ' ') << text;
    }
  }
}

// Compares in full, so a cut or reworded sentence fails. The compiler joins neighbouring literals
// with nothing between them, so a space that ends a piece is part of the expected text.
TEST(CompanionTexts, LongTextsAreWhole) {
  EXPECT_EQ(CompanionTexts::alreadyRunning,
            "A phone service is already running. End its session and stop it on Wi-Fi before opening Varora Orrin. A "
            "cellular connection may not recover until you rejoin Wi-Fi.");
  EXPECT_EQ(CompanionTexts::installInfo,
            "This Mac audio driver carries your iPhone voice to Valtric. Installation restarts Mac audio and can "
            "interrupt calls. macOS will ask for an administrator.");
  // Indexes count from 0: this is the third instruction of the ninth step, the one about remote
  // access.
  EXPECT_EQ(CompanionTexts::steps[8].instructions[2],
            "Check that the Mac shows Tailscale before leaving Wi-Fi. Keep the Mac awake and unlocked. A dropped "
            "control connection can require returning to Wi-Fi.");
}

}  // namespace
}  // namespace valtric::companion::core
