/*
 * Routes written audio into a virtual microphone and makes that device the default input for the
 * length of a session. start() picks a usable device, notes the current default input, builds and
 * starts an output queue, then switches the input and waits until the whole route checks out.
 * write() appends to the shared samples, and the queue's callback refills its buffers from them.
 * Every failure reported once the queue is requested goes through fail(), which undoes the partial
 * session before throwing. stop() takes down the queue first and then restores the input from what
 * start() noted.
 */
#include "voice/audio_bridge.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/sound_server/system_audio.hpp"
#include "platform/desktop.hpp"

namespace valtric::voice {
namespace {

using platform::AudioAddress;
using platform::AudioObjectID;
using platform::AudioSystem;

// Together with the pause this bounds each wait at about half a second: 50 × 0.01 s.
constexpr int kChecks = 50;
constexpr double kCheckPause = 0.01;
// All are filled before the queue starts, so they also set a delay: 4 buffers of 480 frames are
// 1920 frames, or 40 ms at 48 kHz.
constexpr std::size_t kBuffers = 4;
constexpr const char* kScreenRecorderID = "com.apple.replayd";
constexpr const char* kScreenRecorderPath = "/usr/libexec/replayd";

constexpr platform::PCMFormat kQueueFormat{48000.0, platform::kPCMSignedInteger | platform::kPCMPacked, 2, 1, 2, 1, 16};

// An empty result never equals a number, so callers that compare with 1u treat an unreadable
// property as not set.
std::optional<std::uint32_t> u32(AudioSystem& a, AudioObjectID object, std::uint32_t selector,
                                 std::uint32_t scope = platform::kScopeGlobal) {
  return platform::valueOf(a.read(object, {selector, scope}));
}

// An object list; one that cannot be read or has a size of 0 or not a
// multiple of 4 counts as empty.
std::vector<AudioObjectID> objects(AudioSystem& a, AudioObjectID object, std::uint32_t selector,
                                   std::uint32_t scope = platform::kScopeGlobal) {
  return platform::objectListOf(a.read(object, {selector, scope}));
}

std::optional<std::string> uidOf(AudioSystem& a, AudioObjectID device) {
  return a.readText(device, {platform::kDeviceUID});
}

AudioObjectID defaultInput(AudioSystem& a) {
  return u32(a, platform::kSystemObject, platform::kDefaultInputDevice).value_or(0);
}

// The first listed device with the unique identifier; 0 when none.
AudioObjectID deviceWith(AudioSystem& a, const std::string& uid) {
  for (AudioObjectID device : objects(a, platform::kSystemObject, platform::kDevices))
    if (device != 0 && uidOf(a, device) == uid) return device;
  return 0;
}

bool alive(AudioSystem& a, AudioObjectID device) { return u32(a, device, platform::kDeviceIsAlive) == 1u; }

// The head ends with an open bracket, which is closed here: a status of -50 ends the text with
// "(-50).".
std::string withStatus(const char* head, platform::AudioStatus status) {
  return std::string(head) + std::to_string(status) + ").";
}

}  // namespace

AudioBridge::Services AudioBridge::systemServices() {
  return {platform::sound_server::currentAudioSystem(), platform::currentDesktop().workspace(),
          [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }};
}

const std::vector<std::string>& AudioBridge::identifiers() {
  static const std::vector<std::string> uids{"ValtricLiveMicrophone_UID", "CorvaleMicrophone_UID"};
  return uids;
}

std::optional<AudioBridge::Picked> AudioBridge::pick(AudioSystem& a) {
  for (const std::string& uid : identifiers()) {
    // Only the first device with this identifier is tried; if it is unusable, the search moves to
    // the next identifier, not to a second device with the same one.
    const AudioObjectID device = deviceWith(a, uid);
    // The device must be able to become the default input, since start() selects it, and needs an
    // output stream for the queue to play into.
    if (device != 0 && u32(a, device, platform::kCanBeDefaultDevice, platform::kScopeInput) == 1u && alive(a, device) &&
        !objects(a, device, platform::kDeviceStreams, platform::kScopeOutput).empty())
      return Picked{device, uid};
  }
  return std::nullopt;
}

bool AudioBridge::available(AudioSystem& audio) { return pick(audio).has_value(); }
bool AudioBridge::available() { return available(platform::sound_server::currentAudioSystem()); }

std::optional<std::string> AudioBridge::availableUID(AudioSystem& audio) {
  auto picked = pick(audio);
  return picked ? std::optional(picked->uid) : std::nullopt;
}
std::optional<std::string> AudioBridge::availableUID() {
  return availableUID(platform::sound_server::currentAudioSystem());
}

AudioBridge::AudioBridge(Services services) : services_(std::move(services)) {}

// samples_ is declared after queue_ and so destroyed before it; stopping here removes the queue
// while the samples its callback uses still exist.
AudioBridge::~AudioBridge() { stop(); }

void AudioBridge::fail(const std::string& description) {
  stop();
  throw Issue(description);
}

void AudioBridge::start() {
  AudioSystem& a = services_.audio;
  // Thrown directly, because fail() would stop the running session.
  if (queue_) throw Issue("The voice bridge is already active.");
  const auto picked = pick(a);
  if (!picked) throw Issue("Install Valtric Microphone on the Mac, then reconnect.");
  const auto previous = uidOf(a, defaultInput(a));
  if (!previous) throw Issue("Choose a working Mac microphone and reconnect.");
  if (auto busy = u32(a, picked->device, platform::kIsRunningSomewhere); busy && *busy != 0)
    throw Issue("The virtual microphone is busy. End the other session and reconnect.");

  prepareQueue(*picked);
  if (!samples_.healthy() || queue_->start() != 0) fail("The virtual microphone wouldn’t start.");
  // previousUID_ is still unset here, so the stop() inside fail() leaves the newly chosen input
  // alone.
  if (uidOf(a, defaultInput(a)) != previous) fail("The Mac microphone changed during setup. Please reconnect.");

  // Stored before select(), because stop() needs all three to undo the switch if a later check
  // fails.
  selected_ = picked->device;
  selectedUID_ = picked->uid;
  previousUID_ = previous;
  if (!select(selected_)) fail("Couldn’t select the Valtric microphone.");
  for (int check = 0; check < kChecks; ++check) {
    if (check > 0) services_.pause(kCheckPause);
    if (routeValid()) return;
  }
  fail("The microphone route changed. Please reconnect.");
}

// Creates the queue, binds it to the device and gives it its buffers, each
// filled once as soon as it exists.
void AudioBridge::prepareQueue(const Picked& picked) {
  platform::AudioStatus status = 0;
  queue_ = services_.audio.newOutput(kQueueFormat, played, &samples_, status);
  if (status != 0 || !queue_) fail(withStatus("Couldn’t prepare microphone audio (", status));
  if (auto bound = queue_->setCurrentDevice(picked.uid); bound != 0)
    fail(withStatus("Couldn’t bind the virtual microphone (", bound));
  // A bind that reports success but reads back another device is refused too, with 0 as its
  // status.
  if (queue_->currentDevice() != picked.uid) fail(withStatus("Couldn’t bind the virtual microphone (", 0));
  samples_.reset();
  for (std::size_t i = 0; i < kBuffers; ++i) {
    platform::AudioQueueBuffer* buffer = nullptr;
    if (queue_->allocateBuffer(MicrophoneSamples::tick, buffer) != 0 || !buffer)
      fail("Couldn’t prepare the voice buffer.");
    samples_.refill(*queue_, *buffer);
  }
}

void AudioBridge::played(void* user, platform::AudioOutputQueue& queue, platform::AudioQueueBuffer& buffer) {
  if (user) static_cast<MicrophoneSamples*>(user)->refill(queue, buffer);
}

void AudioBridge::write(std::span<const std::uint8_t> audio) {
  if (queue_) samples_.append(audio);
}

bool AudioBridge::select(AudioObjectID device) {
  AudioSystem& a = services_.audio;
  std::uint8_t value[sizeof device];
  std::memcpy(value, &device, sizeof device);
  if (a.write(platform::kSystemObject, {platform::kDefaultInputDevice}, value) != 0) return false;
  // A successful write is no proof of the switch, so the input is read back up to 51 times: before
  // each of 50 pauses and once after the last.
  for (int check = 0; check < kChecks; ++check) {
    if (defaultInput(a) == device) return true;
    services_.pause(kCheckPause);
  }
  return defaultInput(a) == device;
}

bool AudioBridge::routeValid() {
  AudioSystem& a = services_.audio;
  // Without the identifier check, two empty values would compare equal below.
  if (!queue_ || selected_ == 0 || !selectedUID_) return false;
  return defaultInput(a) == selected_ && alive(a, selected_) && uidOf(a, selected_) == selectedUID_ &&
         queue_->currentDevice() == selectedUID_ && queue_->isRunning() == 1u && samples_.healthy();
}

std::vector<int> AudioBridge::readers(AudioObjectID device) {
  AudioSystem& a = services_.audio;
  std::vector<int> pids;
  if (device == 0) return pids;
  for (AudioObjectID process : objects(a, platform::kSystemObject, platform::kProcessObjects)) {
    if (u32(a, process, platform::kIsRunningInput) != 1u) continue;
    const auto devices = objects(a, process, platform::kProcessDevices, platform::kScopeInput);
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) continue;
    // An unreadable process identifier is kept as 0, so the reader still counts in
    // anyInputClient() and hasVoiceReader().
    pids.push_back(static_cast<int>(u32(a, process, platform::kProcessID).value_or(0)));
  }
  return pids;
}

bool AudioBridge::anyInputClient() { return !readers(selected_).empty(); }

bool AudioBridge::isScreenRecorder(int pid) {
  auto app = services_.workspace.runningApplication(pid);
  return app && app->bundleIdentifier() == kScreenRecorderID && app->executablePath() == kScreenRecorderPath;
}

bool AudioBridge::hasVoiceReader(int pid) {
  const auto pids = readers(selected_);
  // all_of is true for an empty list, so having no reader must be ruled out first.
  return !pids.empty() &&
         std::all_of(pids.begin(), pids.end(), [&](int reader) { return reader == pid || isScreenRecorder(reader); });
}

bool AudioBridge::isUsingInput(int pid) {
  const auto pids = readers(selected_);
  // readers() uses 0 for an unreadable identifier, so 0 must not match.
  return pid > 0 && std::find(pids.begin(), pids.end(), pid) != pids.end();
}

void AudioBridge::stop() {
  if (queue_) {
    queue_->stop();
    queue_.reset();
  }
  samples_.reset();
  // Needs previousUID_, selectedUID_ and selected_, so it runs before they are cleared.
  restoreDefaultInput();
  previousUID_.reset();
  selectedUID_.reset();
  selected_ = 0;
}

// Puts the previous default input back, unless the user or another program
// changed it meanwhile or the previous device is gone.
void AudioBridge::restoreDefaultInput() {
  // If the virtual microphone was already the default input before start(), there is nothing to
  // put back.
  if (!previousUID_ || previousUID_ == selectedUID_) return;
  AudioSystem& a = services_.audio;
  const AudioObjectID previous = deviceWith(a, *previousUID_);
  const AudioObjectID current = defaultInput(a);
  if (previous != 0 && alive(a, previous) && current == selected_ && uidOf(a, current) == selectedUID_)
    select(previous);
}

}  // namespace valtric::voice
