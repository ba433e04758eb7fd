// Every text the companion shows, logs or sends, in one table.
#pragma once

#include <array>
#include <string_view>

#include "entry/companion_handover.hpp"
#include "phone/viewer/viewer_texts.hpp"
#include "style/orb/orb_layout.hpp"

namespace valtric::companion::core {

// Each entry is a constexpr view of static text, so reading one allocates nothing and the views
// stay valid for the whole run. Some entries own their words, others alias a table of the entry,
// viewer or style code and have to be edited there. Characters outside ASCII are written as
// escapes, which keeps the source readable in any editor.
struct CompanionTexts {
  using Text = std::string_view;

  // The app, its menus and its status item.
  static constexpr Text appName = "Varora Orrin";
  // The ellipsis is one character, not three dots. In UTF-8 it takes three bytes, so size() is 11
  // here: eight letters and three bytes. Code that counts characters must convert the text first.
  static constexpr Text menuSettings = "Settings\u2026";
  static constexpr Text menuCheckForUpdates = "Check for Updates\u2026";
  static constexpr Text menuAutomaticUpdates = "Automatic Updates";
  static constexpr Text menuViewIPhone = "View iPhone";
  // The app's name is written out here, in menuQuit and in many sentences below, not composed from
  // appName. A rename has to touch each of them. appName also names a folder in the updater's
  // download path, so changing it moves that folder.
  static constexpr Text menuShow = "Show Varora Orrin";
  static constexpr Text menuCloseWindow = "Close Window";
  static constexpr Text menuQuit = "Quit Varora Orrin";
  static constexpr Text menuEdit = "Edit";
  static constexpr Text menuCut = "Cut";
  static constexpr Text menuCopy = "Copy";
  static constexpr Text menuPaste = "Paste";
  static constexpr Text menuSelectAll = "Select All";
  // The compiler joins neighbouring literals with nothing between them, so the space before the
  // closing quote is what separates "A" from "cellular". The same holds for the other texts split
  // over lines.
  static constexpr Text alreadyRunning =
      "A phone service is already running. End its session and stop it on Wi-Fi before opening Varora Orrin. A "
      "cellular connection may not recover until you rejoin Wi-Fi.";
  static constexpr Text okButton = "OK";
  // This text and the next belong to the handover code. Aliasing them keeps both sides of a failed
  // start saying the same thing.
  static constexpr Text couldNotStart = entry::CompanionHandover::couldNotStart;
  static constexpr Text companionMissing = entry::CompanionHandover::companionMissing;
  static constexpr Text logLaunched = "Companion launched";
  static constexpr Text logPairingDelivered = "iPhone pairing delivered";
  static constexpr Text logPairingUnavailable = "iPhone pairing unavailable";
  // Quotes the title of the pairIPhone button by hand, as do hintOther and steps three and four.
  // Retitling the button means changing those sentences too.
  static constexpr Text usePairIPhone = "Use Pair iPhone to scan a code.";
  static constexpr Text viewBusy = "Finishing the previous session. Try again in a moment.";
  static constexpr Text viewUnlockMac = "Unlock your Mac to view the phone.";
  static constexpr Text viewOther = "Unlock your iPhone, rejoin the same Wi-Fi and allow Local Network access.";
  static constexpr Text finishVoiceBeforeQuitting = "Finish voice in Valtric before quitting.";
  static constexpr Text stoppedReason = "Stopped";

  // The tick, the report and the viewer hooks.
  static constexpr Text stopVoiceToRestore = "Stop Voice in Valtric to restore the microphone.";
  static constexpr Text viewerCancelled = "Viewer closed. Allow a few seconds before starting a voice session.";
  static constexpr Text viewerUpright = "Turn your iPhone upright and reopen the viewer.";
  static constexpr Text viewerOther = "Viewer disconnected. Unlock your iPhone and check the connection.";
  // Asks for a new scan because the code shown before does not cover remote access. The last
  // set-up step gives the same instruction, so the two should change together.
  static constexpr Text remoteEnabled = "Remote access enabled. Scan the updated code on your iPhone.";
  static constexpr Text remoteOff = "Remote access off. Use the same Wi-Fi.";
  static constexpr Text stopVoiceItem = "Stop Voice";
  static constexpr Text cancelVoiceItem = "Cancel voice connection";
  static constexpr Text idleVoice = "idle";
  static constexpr Text driverMissing = "missing";
  // Shared with the viewer's table so that both sides hold exactly the same characters. A copy
  // typed here could drift from it unnoticed.
  static constexpr Text receivedOnIPhone = phone::viewer::ViewerTexts::receivedOnIPhone;

  // The live-link host.
  static constexpr Text finishSetupFirst = "Finish setup or close the viewer on your Mac first.";
  static constexpr Text anotherTask = "Another task is active.";
  static constexpr Text checkYourMac = "Check your Mac and connect the iPhone on Wi-Fi.";
  static constexpr Text completeSetup = "Complete setup in Varora Orrin on the Mac.";
  static constexpr Text valtricBusy = "Valtric is busy. Finish its current task first.";
  static constexpr Text startSharingAgain = "Start sharing again when both devices are connected.";
  static constexpr Text stopValtricItem = "Stop Valtric and Hide Composer";
  // A finished line, while the two below are prefixes that end in a space and expect a detail
  // behind them. logLivePrefix followed by "authenticated" gives this very text, so changing the
  // separator in one place would make log lines differ.
  static constexpr Text logAuthenticated = "Live \u00b7 authenticated";
  static constexpr Text logDeclinedPrefix = "Live declined \u00b7 ";
  static constexpr Text logLivePrefix = "Live \u00b7 ";

  // The dashboard model's actions.
  static constexpr Text openValtric = "Open Valtric from the VuveRUV sidebar.";
  // confirmInstall() shows this as the alert's main text and installInfo beneath it. The alert's
  // test compares both in full, along with the two button titles.
  static constexpr Text installTitle = "Install Valtric Microphone?";
  // Tells the user of the audio restart and the administrator prompt before they agree. Step five
  // of the guide gives the same warning, so a change in what installation does affects both.
  static constexpr Text installInfo =
      "This Mac audio driver carries your iPhone voice to Valtric. Installation restarts Mac audio and can interrupt "
      "calls. macOS will ask for an administrator.";
  // Separate from offerInstall, which has the same word: this one answers the alert, so either can
  // be reworded alone.
  static constexpr Text installButton = "Install";
  static constexpr Text laterButton = "Later";
  // The part before the question mark names the Privacy & Security pane and the part after it the
  // section to open. The compiler cannot check either, so a typing error shows only when the link
  // is opened.
  static constexpr Text accessibilitySettingsURL =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  static constexpr Text localNetworkSettingsURL =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";
  static constexpr Text routeWaiting = "Waiting for Wi-Fi";

  // The dashboard view.
  static constexpr Text setupGuideButton = "Setup guide";
  // The brackets hold a keyboard shortcut, Command and the comma key; the comma is not
  // punctuation. The text only describes the shortcut, so it has to be kept in step with the key
  // that is really bound.
  static constexpr Text setupGuideHelp = "Review all steps and remote access (\u2318,)";
  // Four headlines stand here against six detail lines below, so the two groups do not pair off
  // one to one. Offline, travel and other have details but no headline named after them.
  static constexpr Text lookingForIPhone = "Looking for iPhone";
  static constexpr Text valtricPaused = "Valtric paused";
  static constexpr Text readyForVoice = "Ready for voice";
  static constexpr Text iPhoneConnected = "iPhone connected";
  static constexpr Text detailOffline = "Check Wi-Fi and Local Network access on this Mac.";
  static constexpr Text detailPaused = "Review the Usage prompt in Valtric on your Mac.";
  static constexpr Text detailReady = "Start a live session from your iPhone.";
  static constexpr Text detailConnected = "Try the viewer now. Add voice when you\u2019re ready.";
  // Asks for Tailscale where detailOther asks for the same Wi-Fi, since a phone away from home
  // could not follow that advice.
  static constexpr Text detailTravel = "Keep your iPhone unlocked and Tailscale connected. Retrying control\u2026";
  static constexpr Text detailOther = "Unlock your phone and join the same Wi-Fi.";
  static constexpr Text dismissMessage = "Dismiss session message";
  static constexpr Text rowControl = "iPhone control";
  static constexpr Text rowVoice = "Voice input";
  static constexpr Text rowAccessibility = "Accessibility";
  static constexpr Text rowValtric = "Valtric";
  // The voice row has three outcomes: no driver, or one of two named drivers. Accessibility below
  // has two, and the agent row three: paused, running or missing.
  static constexpr Text voiceNoDriver = "Use the included Mac audio driver";
  static constexpr Text voiceValtricDriver = "Valtric Microphone";
  static constexpr Text voiceCorvaleDriver = "Corvale Microphone";
  static constexpr Text axGranted = "Mac controls enabled";
  static constexpr Text axMissing = "Let Varora Orrin start Valtric voice";
  static constexpr Text valtricPausedDetail = "Paused at a usage limit";
  static constexpr Text valtricRunning = "Running on this Mac";
  static constexpr Text valtricMissing = "Open through VuveRUV and sign in";
  static constexpr Text offerHelp = "Help";
  static constexpr Text offerInstalling = "Installing\u2026";
  static constexpr Text offerInstall = "Install";
  static constexpr Text offerAllow = "Allow";
  static constexpr Text offerReview = "Review";
  static constexpr Text offerOpen = "Open";
  static constexpr Text readyMark = "Ready";
  // Viewing and voice are presented as exclusive: steps three and six also ask for the viewer to
  // be closed before a session starts.
  static constexpr Text hintReady =
      "For voice, close the viewer and share the entire iPhone screen with the microphone on.";
  static constexpr Text hintOther =
      "Choose Pair iPhone to link screen sharing and voice. View iPhone works without voice setup.";
  // The written form of the place that localNetworkSettingsURL opens, for a user who goes there by
  // hand. Both must lead to the same section.
  static constexpr Text localNetworkPath = "Privacy & Security \u2192 Local Network";
  static constexpr Text settingsButton = "Settings";
  static constexpr Text retryButton = "Retry";
  static constexpr Text pairIPhone = "Pair iPhone";
  // Has the same words as menuViewIPhone but is its own constant, so renaming the action takes a
  // change in both to keep menu and button alike.
  static constexpr Text viewIPhone = "View iPhone";
  static constexpr Text viewIPhoneHelp = "Open the interactive viewer without starting voice (\u2318I)";
  static constexpr Text pairTitle = "Pair your iPhone";
  static constexpr Text pairLine1 = "In Varora Orrin on iPhone, tap Scan pairing code.";
  static constexpr Text pairLine2 = "Confirm this Mac\u2019s name on your phone.";
  static constexpr Text pairCodeLabel = "Private pairing code";
  // The minute is only stated here, not enforced. Whoever changes how long the code stays visible
  // has to change this sentence as well.
  static constexpr Text pairKeepPrivate = "Keep this code private. It hides after a minute.";
  static constexpr Text getIPhoneApp = "Get the iPhone app";
  static constexpr Text doneButton = "Done";

  // The welcome window.
  static constexpr Text welcomeScanLabel = "Scan with Camera to get Varora Orrin on iPhone";
  static constexpr Text welcomeTitle = "Meet Varora Orrin";
  static constexpr Text retryTitle = "Let\u2019s reconnect";
  // "Pair below" relies on the layout: the pairing control has to stay underneath this message for
  // the sentence to be true.
  static constexpr Text welcomeMessage =
      "Scan with your iPhone camera to get Varora Orrin on TestFlight. Already installed? Pair below.";
  static constexpr Text welcomeWifi = "Unlock both devices on the same Wi-Fi.";
  static constexpr Text welcomeDeveloper = "In iPhone Settings \u2192 Privacy & Security, turn on Developer Mode.";
  static constexpr Text welcomeGetApp = "Get the iPhone app on TestFlight";
  static constexpr Text quitButton = "Quit";

  // The set-up guide.
  static constexpr Text guideDashboard = "Dashboard";
  // The spaces around the numbers are part of these two texts, so the parts join without extra
  // ones: "Step ", 4, " of " and 9 give "Step 4 of 9".
  static constexpr Text guideStepPrefix = "Step ";
  static constexpr Text guideStepOf = " of ";
  static constexpr Text guideAway = "Away from home";
  static constexpr Text guideBack = "Back";
  static constexpr Text guideNext = "Next";
  static constexpr Text guideGetBothApps = "Get both apps";
  static constexpr Text guideGetTailscale = "Get Tailscale";
  static constexpr Text guideUpdating = "Updating\u2026";
  static constexpr Text guideDisableRemote = "Disable remote access";
  static constexpr Text guideEnableRemote = "Enable remote access";
  static constexpr Text guideWifiUnavailable =
      "Wi-Fi discovery is unavailable. Check Local Network access on your Mac.";
  static constexpr Text guideViaTailscale = "Connected via Tailscale";
  static constexpr Text guideWaitingTailscale = "Waiting for Tailscale";
  static constexpr Text guideRemoteOff = "Off. Your phone can still connect over the same Wi-Fi.";
  // The bare host goes between this and the suffix. This part ends in a space and the suffix
  // starts with a slash, so the host must bring neither a scheme nor a slash of its own: "Get both
  // apps at ", the host, "/download. Install" and so on.
  static constexpr Text guideGetAppsPrefix = "Get both apps at ";
  static constexpr Text guideGetAppsSuffix =
      "/download. Install Varora Orrin through TestFlight on iPhone. On Mac, unzip and move Varora Orrin to "
      "Applications.";

  // The viewer model and panel.
  static constexpr Text enterAnswer = phone::viewer::ViewerTexts::enterAnswer;
  // These aliases copy a pointer and a length, not the characters. A rewording in ViewerTexts
  // arrives here on the next build, and removing an entry there stops this table from compiling.
  static constexpr Text shortenAnswer = phone::viewer::ViewerTexts::shortenAnswer;
  static constexpr Text delivering = phone::viewer::ViewerTexts::delivering;
  static constexpr Text deliveryUnconfirmed = phone::viewer::ViewerTexts::deliveryUnconfirmed;
  static constexpr Text viewerTitle = phone::viewer::ViewerTexts::viewerTitle;
  static constexpr Text home = phone::viewer::ViewerTexts::home;
  static constexpr Text switcher = phone::viewer::ViewerTexts::switcher;
  static constexpr Text switcherHelp = phone::viewer::ViewerTexts::switcherHelp;
  static constexpr Text openApp = phone::viewer::ViewerTexts::openApp;
  static constexpr Text findWithSpotlight = phone::viewer::ViewerTexts::findWithSpotlight;
  static constexpr Text spotlightHelp = phone::viewer::ViewerTexts::spotlightHelp;
  static constexpr Text spotlight = phone::viewer::ViewerTexts::spotlight;
  static constexpr Text up = phone::viewer::ViewerTexts::up;
  static constexpr Text down = phone::viewer::ViewerTexts::down;
  static constexpr Text typeOnIPhone = phone::viewer::ViewerTexts::typeOnIPhone;
  static constexpr Text typeHint = phone::viewer::ViewerTexts::typeHint;
  static constexpr Text type = phone::viewer::ViewerTexts::type;
  static constexpr Text returnKey = phone::viewer::ViewerTexts::returnKey;
  static constexpr Text deleteHelp = phone::viewer::ViewerTexts::deleteHelp;
  static constexpr Text deleteKey = phone::viewer::ViewerTexts::deleteKey;
  static constexpr Text answer = phone::viewer::ViewerTexts::answer;
  static constexpr Text replyHint = phone::viewer::ViewerTexts::replyHint;
  static constexpr Text sendAnswer = phone::viewer::ViewerTexts::sendAnswer;
  static constexpr Text latestAppForReplies = phone::viewer::ViewerTexts::latestAppForReplies;
  static constexpr Text currentTask = phone::viewer::ViewerTexts::currentTask;
  static constexpr Text gestures = phone::viewer::ViewerTexts::gestures;
  static constexpr Text gesturesHint = phone::viewer::ViewerTexts::gesturesHint;
  static constexpr Text endSession = phone::viewer::ViewerTexts::endSession;
  static constexpr Text closeViewer = phone::viewer::ViewerTexts::closeViewer;

  // The visual style.
  static constexpr Text microphoneLevel = style::orb::accessibleName;
  static constexpr Text percentSuffix = style::orb::percentSuffix;
  // Names a picture resource, not words for the user, so it must not be translated or reworded
  // like its neighbours.
  static constexpr Text orbResource = style::orb::pictureName;

  // The nine set-up steps: title, symbol, summary and three instructions, in step order. The first
  // instruction of the first step is made with the download host (guideGetAppsPrefix/Suffix).
  struct StepText {
    // The steps below are filled in by position, and the first three fields share one type.
    // Swapping two of them would still compile and show the wrong text, so new fields belong at
    // the end.
    Text title;
    // A system symbol name such as "hammer" or "globe". It is looked up, not read, so its spelling
    // has to stay exact.
    Text symbol;
    Text summary;
    // The size is fixed at three. A fourth instruction fails to compile, while a left-out one
    // silently becomes an empty view.
    std::array<Text, 3> instructions;
  };

  // The outer braces belong to std::array and the inner ones to the plain array inside it. Indexes
  // start at zero, so steps[3] is step four, "Scan the Mac code". The order carries meaning:
  // Developer Mode comes before the control that needs it, and voice set-up before the first
  // shared session. Adding a step means raising the size, and dropping one without lowering it
  // leaves a blank step at the end.
  static constexpr std::array<StepText, 9> steps = {{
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
};

}  // namespace valtric::companion::core
