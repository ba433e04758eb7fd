#include "companion/core/companion_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace valtric::companion {
namespace {

// Every text of the table.
constexpr texts::Text all[] = {
    texts::appName,
    texts::menuSettings,
    texts::menuCheckForUpdates,
    texts::menuAutomaticUpdates,
    texts::menuViewIPhone,
    texts::menuShow,
    texts::menuCloseWindow,
    texts::menuQuit,
    texts::menuEdit,
    texts::menuCut,
    texts::menuCopy,
    texts::menuPaste,
    texts::menuSelectAll,
    texts::alreadyRunning,
    texts::okButton,
    texts::couldNotStart,
    texts::logLaunched,
    texts::logPairingDelivered,
    texts::logPairingUnavailable,
    texts::usePairIPhone,
    texts::viewBusy,
    texts::viewUnlockMac,
    texts::viewOther,
    texts::finishVoiceBeforeQuitting,
    texts::stoppedReason,
    texts::stopVoiceToRestore,
    texts::viewerCancelled,
    texts::viewerUpright,
    texts::viewerOther,
    texts::remoteEnabled,
    texts::remoteOff,
    texts::stopVoiceItem,
    texts::cancelVoiceItem,
    texts::idleVoice,
    texts::driverMissing,
    texts::receivedOnIPhone,
    texts::finishSetupFirst,
    texts::anotherTask,
    texts::checkYourMac,
    texts::completeSetup,
    texts::valtricBusy,
    texts::startSharingAgain,
    texts::stopValtricItem,
    texts::logAuthenticated,
    texts::logDeclinedPrefix,
    texts::logLivePrefix,
    texts::openValtric,
    texts::installTitle,
    texts::installInfo,
    texts::installButton,
    texts::laterButton,
    texts::accessibilitySettingsURL,
    texts::localNetworkSettingsURL,
    texts::routeWaiting,
    texts::setupGuideButton,
    texts::setupGuideHelp,
    texts::lookingForIPhone,
    texts::valtricPaused,
    texts::readyForVoice,
    texts::iPhoneConnected,
    texts::detailOffline,
    texts::detailPaused,
    texts::detailReady,
    texts::detailConnected,
    texts::detailTravel,
    texts::detailOther,
    texts::dismissMessage,
    texts::rowControl,
    texts::rowVoice,
    texts::rowAccessibility,
    texts::rowValtric,
    texts::voiceNoDriver,
    texts::voiceValtricDriver,
    texts::voiceCorvaleDriver,
    texts::axGranted,
    texts::axMissing,
    texts::valtricPausedDetail,
    texts::valtricRunning,
    texts::valtricMissing,
    texts::offerHelp,
    texts::offerInstalling,
    texts::offerInstall,
    texts::offerAllow,
    texts::offerReview,
    texts::offerOpen,
    texts::readyMark,
    texts::hintReady,
    texts::hintOther,
    texts::localNetworkPath,
    texts::settingsButton,
    texts::retryButton,
    texts::pairIPhone,
    texts::viewIPhone,
    texts::viewIPhoneHelp,
    texts::pairTitle,
    texts::pairLine1,
    texts::pairLine2,
    texts::pairCodeLabel,
    texts::pairKeepPrivate,
    texts::getIPhoneApp,
    texts::doneButton,
    texts::welcomeScanLabel,
    texts::welcomeTitle,
    texts::retryTitle,
    texts::welcomeMessage,
    texts::welcomeWifi,
    texts::welcomeDeveloper,
    texts::welcomeGetApp,
    texts::quitButton,
    texts::guideDashboard,
    texts::guideStepPrefix,
    texts::guideStepOf,
    texts::guideAway,
    texts::guideBack,
    texts::guideNext,
    texts::guideGetBothApps,
    texts::guideGetTailscale,
    texts::guideUpdating,
    texts::guideDisableRemote,
    texts::guideEnableRemote,
    texts::guideWifiUnavailable,
    texts::guideViaTailscale,
    texts::guideWaitingTailscale,
    texts::guideRemoteOff,
    texts::guideGetAppsPrefix,
    texts::guideGetAppsSuffix,
    texts::enterAnswer,
    texts::shortenAnswer,
    texts::delivering,
    texts::deliveryUnconfirmed,
    texts::viewerTitle,
    texts::home,
    texts::switcher,
    texts::switcherHelp,
    texts::openApp,
    texts::findWithSpotlight,
    texts::spotlightHelp,
    texts::spotlight,
    texts::up,
    texts::down,
    texts::typeOnIPhone,
    texts::typeHint,
    texts::type,
    texts::returnKey,
    texts::deleteHelp,
    texts::deleteKey,
    texts::answer,
    texts::replyHint,
    texts::sendAnswer,
    texts::latestAppForReplies,
    texts::currentTask,
    texts::gestures,
    texts::gesturesHint,
    texts::endSession,
    texts::closeViewer,
    texts::microphoneLevel,
    texts::percentSuffix,
    texts::orbResource,
};

// Every text of the table and of the set-up steps.
std::vector<texts::Text> everyText() {
  std::vector<texts::Text> every(std::begin(all), std::end(all));
  for (const auto& step : texts::steps) {
    every.insert(every.end(), {step.title, step.summary, step.instructions[1], step.instructions[2]});
    if (!step.instructions[0].empty()) every.push_back(step.instructions[0]);  // the first is made with a host
  }
  return every;
}

// The only characters outside ASCII, as bytes: the ellipsis, the apostrophe, the arrow, the middle
// dot, the command sign and the two quotes.
constexpr texts::Text typographic[] = {"\xE2\x80\xA6", "\xE2\x80\x99", "\xE2\x86\x92", "\xC2\xB7",
                                       "\xE2\x8C\x98", "\xE2\x80\x9C", "\xE2\x80\x9D"};

TEST(CompanionTexts, OutsideAsciiOnlyTheTypographicCharactersStandAsTheirExactBytes) {
  for (texts::Text text : everyText()) {
    for (std::size_t at = 0; at < text.size();) {
      if (static_cast<unsigned char>(text[at]) < 0x80) {
        ++at;
        continue;
      }
      const auto known = std::find_if(std::begin(typographic), std::end(typographic),
                                      [&](texts::Text t) { return text.substr(at).starts_with(t); });
      ASSERT_NE(known, std::end(typographic)) << text << " at byte " << at;
      at += known->size();
    }
  }
  EXPECT_EQ(texts::menuSettings, "Settings\xE2\x80\xA6");
  EXPECT_EQ(texts::couldNotStart, "Varora Orrin couldn\xE2\x80\x99t start");
  EXPECT_EQ(texts::logAuthenticated, "Live \xC2\xB7 authenticated");
  EXPECT_EQ(texts::viewIPhoneHelp, "Open the interactive viewer without starting voice (\xE2\x8C\x98I)");
  EXPECT_EQ(texts::localNetworkPath, "Privacy & Security \xE2\x86\x92 Local Network");
}

TEST(CompanionTexts, NoTextUsesPlainStandInsOrLooseSpace) {
  for (texts::Text text : everyText()) {
    EXPECT_TRUE(base::isValidUTF8(text)) << text;
    EXPECT_EQ(text.find("..."), texts::Text::npos) << text;
    EXPECT_EQ(text.find('\''), texts::Text::npos) << text;
    EXPECT_EQ(text.find("  "), texts::Text::npos) << text;
    ASSERT_FALSE(text.empty());
    const bool affix = text == texts::logDeclinedPrefix || text == texts::logLivePrefix ||
                       text == texts::guideStepPrefix || text == texts::guideStepOf ||
                       text == texts::guideGetAppsPrefix || text == texts::percentSuffix;
    if (!affix) {
      EXPECT_NE(text.front(), ' ') << text;
      EXPECT_NE(text.back(), ' ') << text;
    }
  }
}

TEST(CompanionTexts, LongTextsAreWhole) {
  EXPECT_EQ(texts::alreadyRunning,
            "A phone service is already running. End its session and stop it on Wi-Fi before opening Varora Orrin. A "
            "cellular connection may not recover until you rejoin Wi-Fi.");
  EXPECT_EQ(texts::installInfo,
            "This Mac audio driver carries your iPhone voice to Valtric. Installation restarts Mac audio and can "
            "interrupt calls. macOS will ask for an administrator.");
  EXPECT_EQ(texts::steps[8].instructions[2],
            "Check that the Mac shows Tailscale before leaving Wi-Fi. Keep the Mac awake and unlocked. A dropped "
            "control connection can require returning to Wi-Fi.");
}

}  // namespace
}  // namespace valtric::companion
