// Every text the companion shows, logs or sends, in one table.
#pragma once

#include <array>
#include <string_view>

#include "entry/companion_handover.hpp"
#include "phone/viewer/viewer_texts.hpp"
#include "style/orb/orb_layout.hpp"

namespace valtric::companion::texts {

using Text = std::string_view;

// The app, its menus and its status item.
inline constexpr Text appName = "Varora Orrin";
inline constexpr Text menuSettings = "Settings\u2026";
inline constexpr Text menuCheckForUpdates = "Check for Updates\u2026";
inline constexpr Text menuAutomaticUpdates = "Automatic Updates";
inline constexpr Text menuViewIPhone = "View iPhone";
inline constexpr Text menuShow = "Show Varora Orrin";
inline constexpr Text menuCloseWindow = "Close Window";
inline constexpr Text menuQuit = "Quit Varora Orrin";
inline constexpr Text menuEdit = "Edit";
inline constexpr Text menuCut = "Cut";
inline constexpr Text menuCopy = "Copy";
inline constexpr Text menuPaste = "Paste";
inline constexpr Text menuSelectAll = "Select All";
inline constexpr Text alreadyRunning =
    "A phone service is already running. End its session and stop it on Wi-Fi before opening Varora Orrin. A "
    "cellular connection may not recover until you rejoin Wi-Fi.";
inline constexpr Text okButton = "OK";
inline constexpr Text couldNotStart = entry::CompanionHandover::couldNotStart;
inline constexpr Text companionMissing = entry::CompanionHandover::companionMissing;
inline constexpr Text logLaunched = "Companion launched";
inline constexpr Text logPairingDelivered = "iPhone pairing delivered";
inline constexpr Text logPairingUnavailable = "iPhone pairing unavailable";
inline constexpr Text usePairIPhone = "Use Pair iPhone to scan a code.";
inline constexpr Text viewBusy = "Finishing the previous session. Try again in a moment.";
inline constexpr Text viewUnlockMac = "Unlock your Mac to view the phone.";
inline constexpr Text viewOther = "Unlock your iPhone, rejoin the same Wi-Fi and allow Local Network access.";
inline constexpr Text finishVoiceBeforeQuitting = "Finish voice in Valtric before quitting.";
inline constexpr Text stoppedReason = "Stopped";

// The tick, the report and the viewer hooks.
inline constexpr Text stopVoiceToRestore = "Stop Voice in Valtric to restore the microphone.";
inline constexpr Text viewerCancelled = "Viewer closed. Allow a few seconds before starting a voice session.";
inline constexpr Text viewerUpright = "Turn your iPhone upright and reopen the viewer.";
inline constexpr Text viewerOther = "Viewer disconnected. Unlock your iPhone and check the connection.";
inline constexpr Text remoteEnabled = "Remote access enabled. Scan the updated code on your iPhone.";
inline constexpr Text remoteOff = "Remote access off. Use the same Wi-Fi.";
inline constexpr Text stopVoiceItem = "Stop Voice";
inline constexpr Text cancelVoiceItem = "Cancel voice connection";
inline constexpr Text idleVoice = "idle";
inline constexpr Text driverMissing = "missing";
inline constexpr Text receivedOnIPhone = phone::viewer::ViewerTexts::receivedOnIPhone;

// The live-link host.
inline constexpr Text finishSetupFirst = "Finish setup or close the viewer on your Mac first.";
inline constexpr Text anotherTask = "Another task is active.";
inline constexpr Text checkYourMac = "Check your Mac and connect the iPhone on Wi-Fi.";
inline constexpr Text completeSetup = "Complete setup in Varora Orrin on the Mac.";
inline constexpr Text valtricBusy = "Valtric is busy. Finish its current task first.";
inline constexpr Text startSharingAgain = "Start sharing again when both devices are connected.";
inline constexpr Text stopValtricItem = "Stop Valtric and Hide Composer";
inline constexpr Text logAuthenticated = "Live \u00b7 authenticated";
inline constexpr Text logDeclinedPrefix = "Live declined \u00b7 ";
inline constexpr Text logLivePrefix = "Live \u00b7 ";

// The dashboard model's actions.
inline constexpr Text openValtric = "Open Valtric from the VuveRUV sidebar.";
inline constexpr Text installTitle = "Install Valtric Microphone?";
inline constexpr Text installInfo =
    "This Mac audio driver carries your iPhone voice to Valtric. Installation restarts Mac audio and can interrupt "
    "calls. macOS will ask for an administrator.";
inline constexpr Text installButton = "Install";
inline constexpr Text laterButton = "Later";
inline constexpr Text accessibilitySettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr Text localNetworkSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";
inline constexpr Text routeWaiting = "Waiting for Wi-Fi";

// The dashboard view.
inline constexpr Text setupGuideButton = "Setup guide";
inline constexpr Text setupGuideHelp = "Review all steps and remote access (\u2318,)";
inline constexpr Text lookingForIPhone = "Looking for iPhone";
inline constexpr Text valtricPaused = "Valtric paused";
inline constexpr Text readyForVoice = "Ready for voice";
inline constexpr Text iPhoneConnected = "iPhone connected";
inline constexpr Text detailOffline = "Check Wi-Fi and Local Network access on this Mac.";
inline constexpr Text detailPaused = "Review the Usage prompt in Valtric on your Mac.";
inline constexpr Text detailReady = "Start a live session from your iPhone.";
inline constexpr Text detailConnected = "Try the viewer now. Add voice when you\u2019re ready.";
inline constexpr Text detailTravel = "Keep your iPhone unlocked and Tailscale connected. Retrying control\u2026";
inline constexpr Text detailOther = "Unlock your phone and join the same Wi-Fi.";
inline constexpr Text dismissMessage = "Dismiss session message";
inline constexpr Text rowControl = "iPhone control";
inline constexpr Text rowVoice = "Voice input";
inline constexpr Text rowAccessibility = "Accessibility";
inline constexpr Text rowValtric = "Valtric";
inline constexpr Text voiceNoDriver = "Use the included Mac audio driver";
inline constexpr Text voiceValtricDriver = "Valtric Microphone";
inline constexpr Text voiceCorvaleDriver = "Corvale Microphone";
inline constexpr Text axGranted = "Mac controls enabled";
inline constexpr Text axMissing = "Let Varora Orrin start Valtric voice";
inline constexpr Text valtricPausedDetail = "Paused at a usage limit";
inline constexpr Text valtricRunning = "Running on this Mac";
inline constexpr Text valtricMissing = "Open through VuveRUV and sign in";
inline constexpr Text offerHelp = "Help";
inline constexpr Text offerInstalling = "Installing\u2026";
inline constexpr Text offerInstall = "Install";
inline constexpr Text offerAllow = "Allow";
inline constexpr Text offerReview = "Review";
inline constexpr Text offerOpen = "Open";
inline constexpr Text readyMark = "Ready";
inline constexpr Text hintReady =
    "For voice, close the viewer and share the entire iPhone screen with the microphone on.";
inline constexpr Text hintOther =
    "Choose Pair iPhone to link screen sharing and voice. View iPhone works without voice setup.";
inline constexpr Text localNetworkPath = "Privacy & Security \u2192 Local Network";
inline constexpr Text settingsButton = "Settings";
inline constexpr Text retryButton = "Retry";
inline constexpr Text pairIPhone = "Pair iPhone";
inline constexpr Text viewIPhone = "View iPhone";
inline constexpr Text viewIPhoneHelp = "Open the interactive viewer without starting voice (\u2318I)";
inline constexpr Text pairTitle = "Pair your iPhone";
inline constexpr Text pairLine1 = "In Varora Orrin on iPhone, tap Scan pairing code.";
inline constexpr Text pairLine2 = "Confirm this Mac\u2019s name on your phone.";
inline constexpr Text pairCodeLabel = "Private pairing code";
inline constexpr Text pairKeepPrivate = "Keep this code private. It hides after a minute.";
inline constexpr Text getIPhoneApp = "Get the iPhone app";
inline constexpr Text doneButton = "Done";

// The welcome window.
inline constexpr Text welcomeScanLabel = "Scan with Camera to get Varora Orrin on iPhone";
inline constexpr Text welcomeTitle = "Meet Varora Orrin";
inline constexpr Text retryTitle = "Let\u2019s reconnect";
inline constexpr Text welcomeMessage =
    "Scan with your iPhone camera to get Varora Orrin on TestFlight. Already installed? Pair below.";
inline constexpr Text welcomeWifi = "Unlock both devices on the same Wi-Fi.";
inline constexpr Text welcomeDeveloper = "In iPhone Settings \u2192 Privacy & Security, turn on Developer Mode.";
inline constexpr Text welcomeGetApp = "Get the iPhone app on TestFlight";
inline constexpr Text quitButton = "Quit";

// The set-up guide.
inline constexpr Text guideDashboard = "Dashboard";
inline constexpr Text guideStepPrefix = "Step ";
inline constexpr Text guideStepOf = " of ";
inline constexpr Text guideAway = "Away from home";
inline constexpr Text guideBack = "Back";
inline constexpr Text guideNext = "Next";
inline constexpr Text guideGetBothApps = "Get both apps";
inline constexpr Text guideGetTailscale = "Get Tailscale";
inline constexpr Text guideUpdating = "Updating\u2026";
inline constexpr Text guideDisableRemote = "Disable remote access";
inline constexpr Text guideEnableRemote = "Enable remote access";
inline constexpr Text guideWifiUnavailable = "Wi-Fi discovery is unavailable. Check Local Network access on your Mac.";
inline constexpr Text guideViaTailscale = "Connected via Tailscale";
inline constexpr Text guideWaitingTailscale = "Waiting for Tailscale";
inline constexpr Text guideRemoteOff = "Off. Your phone can still connect over the same Wi-Fi.";
inline constexpr Text guideGetAppsPrefix = "Get both apps at ";
inline constexpr Text guideGetAppsSuffix =
    "/download. Install Varora Orrin through TestFlight on iPhone. On Mac, unzip and move Varora Orrin to "
    "Applications.";

// The viewer model and panel.
inline constexpr Text enterAnswer = phone::viewer::ViewerTexts::enterAnswer;
inline constexpr Text shortenAnswer = phone::viewer::ViewerTexts::shortenAnswer;
inline constexpr Text delivering = phone::viewer::ViewerTexts::delivering;
inline constexpr Text deliveryUnconfirmed = phone::viewer::ViewerTexts::deliveryUnconfirmed;
inline constexpr Text viewerTitle = phone::viewer::ViewerTexts::viewerTitle;
inline constexpr Text home = phone::viewer::ViewerTexts::home;
inline constexpr Text switcher = phone::viewer::ViewerTexts::switcher;
inline constexpr Text switcherHelp = phone::viewer::ViewerTexts::switcherHelp;
inline constexpr Text openApp = phone::viewer::ViewerTexts::openApp;
inline constexpr Text findWithSpotlight = phone::viewer::ViewerTexts::findWithSpotlight;
inline constexpr Text spotlightHelp = phone::viewer::ViewerTexts::spotlightHelp;
inline constexpr Text spotlight = phone::viewer::ViewerTexts::spotlight;
inline constexpr Text up = phone::viewer::ViewerTexts::up;
inline constexpr Text down = phone::viewer::ViewerTexts::down;
inline constexpr Text typeOnIPhone = phone::viewer::ViewerTexts::typeOnIPhone;
inline constexpr Text typeHint = phone::viewer::ViewerTexts::typeHint;
inline constexpr Text type = phone::viewer::ViewerTexts::type;
inline constexpr Text returnKey = phone::viewer::ViewerTexts::returnKey;
inline constexpr Text deleteHelp = phone::viewer::ViewerTexts::deleteHelp;
inline constexpr Text deleteKey = phone::viewer::ViewerTexts::deleteKey;
inline constexpr Text answer = phone::viewer::ViewerTexts::answer;
inline constexpr Text replyHint = phone::viewer::ViewerTexts::replyHint;
inline constexpr Text sendAnswer = phone::viewer::ViewerTexts::sendAnswer;
inline constexpr Text latestAppForReplies = phone::viewer::ViewerTexts::latestAppForReplies;
inline constexpr Text currentTask = phone::viewer::ViewerTexts::currentTask;
inline constexpr Text gestures = phone::viewer::ViewerTexts::gestures;
inline constexpr Text gesturesHint = phone::viewer::ViewerTexts::gesturesHint;
inline constexpr Text endSession = phone::viewer::ViewerTexts::endSession;
inline constexpr Text closeViewer = phone::viewer::ViewerTexts::closeViewer;

// The visual style.
inline constexpr Text microphoneLevel = style::orb::accessibleName;
inline constexpr Text percentSuffix = style::orb::percentSuffix;
inline constexpr Text orbResource = style::orb::pictureName;

// The nine set-up steps: title, symbol, summary and three instructions, in step order. The first
// instruction of the first step is made with the download host (guideGetAppsPrefix/Suffix).
struct StepText {
  Text title;
  Text symbol;
  Text summary;
  std::array<Text, 3> instructions;
};

inline constexpr std::array<StepText, 9> steps = {{
    {"Get the Mac app",
     "laptopcomputer",
     "Your Mac runs Valtric. Your iPhone shares its screen and microphone when you start a session.",
     {"", "Use iOS 27 or later and an Apple silicon Mac with macOS 26 or later and access to Valtric in VuveRUV.",
      "Join the same Wi-Fi, unlock both devices and allow Local Network access when asked."}},
    {"Enable Developer Mode",
     "hammer",
     "This lets the Mac send taps and keystrokes. Only pair a Mac you trust.",
     {"On your iPhone, open Settings \u2192 Privacy & Security \u2192 Developer Mode.",
      "If it\u2019s off, turn it on, restart and confirm. If it\u2019s already on, keep it on.",
      "If the option is missing, connect by USB and pair the phone with Xcode on the Mac first."}},
    {"Allow iPhone control",
     "iphone.gen3",
     "First, authorize the Mac to control this phone.",
     {"Open Varora Orrin on your Mac. Choose Pair iPhone.",
      "In Developer Mode on iPhone, choose Varora Orrin and enter the code shown on your Mac.",
      "When iPhone control connects, try View iPhone on the Mac. Close the viewer before using voice."}},
    {"Scan the Mac code",
     "qrcode.viewfinder",
     "This private code links your screen and microphone to the Mac.",
     {"In Varora Orrin on the Mac, choose Pair iPhone to show a QR code.",
      "Choose Scan pairing code on iPhone. Allow camera access and scan the code.",
      "Confirm the name of your Mac. Keep the code private. If the right Mac is already paired, continue."}},
    {"Set up voice",
     "waveform",
     "The Mac shows what\u2019s left to do. You only need to finish these steps once.",
     {"Install the included Valtric Microphone if needed. This requires administrator approval and restarts Mac "
      "audio. Finish any calls first.",
      "Under Accessibility, choose Allow and enable Varora Orrin in System Settings.",
      "Open Valtric through VuveRUV. Sign in and grant Valtric access to the microphone, screen recording and "
      "Accessibility."}},
    {"Share your screen",
     "rectangle.on.rectangle",
     "Your entire screen, including notifications, and your voice will go to the Mac.",
     {"Keep the Mac awake and unlocked. Close the manual viewer. Hold the iPhone upright and start a session.",
      "Allow microphone access. In Apple\u2019s sharing panel, turn on Microphone and tap Share Entire Screen.",
      "Tap outside the panel. Wait for Listening. Valtric can see the Mac desktop too, so close anything "
      "sensitive."}},
    {"Try a conversation",
     "mic",
     "You can keep talking, even when you switch apps.",
     {"Tap + in the upper right. Say \u201cTap plus twice on my iPhone.\u201d Look for 2.",
      "Say \u201cNow tap minus once.\u201d Then try \u201cOpen Calculator and calculate 83 times 17.\u201d",
      "End the session in the app or tap the sharing indicator at the top of the screen. Handle purchases, "
      "approvals and sign-ins yourself."}},
    {"Set the Action Button",
     "button.programmable",
     "Optional. Start and stop a session without finding the app.",
     {"On a supported iPhone, open Settings \u2192 Action Button and swipe to Shortcut.",
      "Choose Toggle Varora Orrin. Search for Varora Orrin if it\u2019s hard to find.",
      "Hold the button to open the sharing panel. Hold it again during a call to stop."}},
    {"Away from home",
     "globe",
     "Optional. Try a local session first. Remote control depends on keeping an existing connection alive.",
     {"While on the same Wi-Fi, install Tailscale on both devices. Use the standalone Mac app. Sign in to the same "
      "account and connect.",
      "On your Mac, open Setup guide \u2192 Away from home and enable remote access. Scan the new pairing code on "
      "iPhone.",
      "Check that the Mac shows Tailscale before leaving Wi-Fi. Keep the Mac awake and unlocked. A dropped control "
      "connection can require returning to Wi-Fi."}},
}};

}  // namespace valtric::companion::texts
