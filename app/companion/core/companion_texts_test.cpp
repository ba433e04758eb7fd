#include "companion/core/companion_texts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/utf8.hpp"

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

// The texts with typographic characters, as bytes: the ellipsis E2 80 A6, the apostrophe E2 80 99,
// the arrow E2 86 92, the middle dot C2 B7, the command sign E2 8C 98, the quotes E2 80 9C/9D.
TEST(CompanionTexts, TypographicCharactersAreTheExactBytes) {
  struct Case {
    const char* name;
    texts::Text text;
    const char* bytes;
  } cases[] = {
      {"menuSettings", texts::menuSettings, "Settings\xE2\x80\xA6"},
      {"menuCheckForUpdates", texts::menuCheckForUpdates, "Check for Updates\xE2\x80\xA6"},
      {"couldNotStart", texts::couldNotStart, "Varora Orrin couldn\xE2\x80\x99t start"},
      {"logAuthenticated", texts::logAuthenticated, "Live \xC2\xB7 authenticated"},
      {"logDeclinedPrefix", texts::logDeclinedPrefix, "Live declined \xC2\xB7 "},
      {"logLivePrefix", texts::logLivePrefix, "Live \xC2\xB7 "},
      {"setupGuideHelp", texts::setupGuideHelp, "Review all steps and remote access (\xE2\x8C\x98,)"},
      {"detailConnected", texts::detailConnected, "Try the viewer now. Add voice when you\xE2\x80\x99re ready."},
      {"detailTravel", texts::detailTravel,
       "Keep your iPhone unlocked and Tailscale connected. Retrying control\xE2\x80\xA6"},
      {"offerInstalling", texts::offerInstalling, "Installing\xE2\x80\xA6"},
      {"localNetworkPath", texts::localNetworkPath, "Privacy & Security \xE2\x86\x92 Local Network"},
      {"viewIPhoneHelp", texts::viewIPhoneHelp, "Open the interactive viewer without starting voice (\xE2\x8C\x98I)"},
      {"pairLine2", texts::pairLine2, "Confirm this Mac\xE2\x80\x99s name on your phone."},
      {"retryTitle", texts::retryTitle, "Let\xE2\x80\x99s reconnect"},
      {"welcomeDeveloper", texts::welcomeDeveloper,
       "In iPhone Settings \xE2\x86\x92 Privacy & Security, turn on Developer Mode."},
      {"guideUpdating", texts::guideUpdating, "Updating\xE2\x80\xA6"},
      {"delivering", texts::delivering, "Delivering\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, std::string_view(c.bytes)) << c.name;
}

TEST(CompanionTexts, NoTextUsesPlainStandInsOrLooseSpace) {
  std::vector<texts::Text> every(std::begin(all), std::end(all));
  for (const auto& step : texts::steps) {
    every.insert(every.end(), {step.title, step.summary, step.instructions[1], step.instructions[2]});
  }
  for (texts::Text text : every) {
    EXPECT_TRUE(platform::isValidUTF8(text)) << text;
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
