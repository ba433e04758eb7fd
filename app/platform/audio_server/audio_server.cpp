#include "platform/audio_server/audio_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/audio_server/output_queue.hpp"

namespace valtric::platform::audio_server {
namespace {

constexpr AudioStatus kBadDevice = AudioStatus(audioCode("!dev"));
constexpr AudioStatus kBadFormat = AudioStatus(audioCode("fmt?"));
constexpr std::uint32_t kHostedIsRunning = audioCode("goin");
constexpr std::uint32_t kTextSelectors[] = {audioCode("uid "), audioCode("muid"), audioCode("lnam"), audioCode("lmak")};

bool isText(std::uint32_t selector) {
  return std::find(std::begin(kTextSelectors), std::end(kTextSelectors), selector) != std::end(kTextSelectors);
}

// Code is loaded only from files and folders that nobody but the super-user
// or this user may change.
bool trusted(const std::filesystem::path& path) {
  struct stat s {};
  if (lstat(path.c_str(), &s) != 0 || S_ISLNK(s.st_mode)) return false;
  if (s.st_uid != 0 && s.st_uid != geteuid()) return false;
  return (s.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool trustedBundle(const std::filesystem::path& bundle) {
  std::error_code error;
  if (!trusted(bundle)) return false;
  for (auto it = std::filesystem::recursive_directory_iterator(bundle, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (!trusted(it->path())) return false;
  return !error;
}

// The microphone's own format: 16-bit little-endian signed integers. A queue that calls the same
// bytes float or big-endian would play them as something else, so it is refused.
bool playable(const PCMFormat& f) {
  return f.sampleRate == 48000.0 && (f.formatFlags & ~kPCMPacked) == kPCMSignedInteger && f.bytesPerPacket == 2 &&
         f.framesPerPacket == 1 && f.bytesPerFrame == 2 && f.channelsPerFrame == 1 && f.bitsPerChannel == 16;
}

}  // namespace

struct AudioServer::Entry {
  AudioObjectID id;
  std::optional<StandInDevice> standIn;
  std::optional<StandInProcess> process;
  PlugInBundle* plugIn = nullptr;
  std::unique_ptr<DeviceIO> io;                      // a plug-in device
  std::map<AudioObjectID, AudioObjectID> streamIDs;  // the plug-in's stream → ours
  std::vector<AudioObjectID> inputStreams;           // a stand-in device's streams
  std::vector<AudioObjectID> outputStreams;
};

AudioServer::AudioServer(ServerOptions options)
    : options_(std::move(options)),
      clock_(options_.virtualTime ? std::make_unique<VirtualHostClock>() : nullptr),
      host_{{propertiesChanged}, this} {
  for (const auto& bundle : options_.bundles) host(bundle);
}

AudioServer::~AudioServer() {
  // IO stops before the drivers go.
  for (auto& e : entries_) e->io.reset();
  entries_.clear();
  plugIns_.clear();
}

OSStatus AudioServer::propertiesChanged(AudioServerPlugInHostRef host, AudioObjectID object, std::uint32_t count,
                                        const AudioObjectPropertyAddress* addresses) {
  auto* self = reinterpret_cast<const Host*>(host)->server;
  std::lock_guard<std::recursive_mutex> held(self->mutex_);
  for (std::uint32_t i = 0; i < count; ++i) self->notifications_.emplace_back(object, addresses[i]);
  return 0;
}

void AudioServer::host(const std::filesystem::path& bundle) {
  auto plugIn = PlugInBundle::load(bundle);
  if ((**plugIn).Initialize(plugIn->driver(), &host_.table) != 0)
    throw PlugInError("the plug-in at " + bundle.string() + " did not initialise");
  std::lock_guard<std::recursive_mutex> held(mutex_);
  for (auto& device : walkDevices(DriverObjects(plugIn->driver()))) {
    auto e = std::make_unique<Entry>();
    e->id = nextID_++;
    e->plugIn = plugIn.get();
    for (const auto& stream : device.streams) e->streamIDs[stream.object] = nextID_++;
    e->io = std::make_unique<DeviceIO>(plugIn->driver(), std::move(device), clock_.get());
    entries_.push_back(std::move(e));
  }
  seen_.insert(bundle);
  plugIns_.push_back(std::move(plugIn));
}

// Loads the bundles that have appeared in the plug-in folder, as a restarted
// audio server would.
void AudioServer::rescan() {
  if (!options_.plugInFolder || !trusted(*options_.plugInFolder)) return;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(*options_.plugInFolder, error)) {
    const auto& path = item.path();
    if (path.extension() != ".driver" || seen_.count(path)) continue;
    seen_.insert(path);
    if (!trustedBundle(path)) continue;
    try {
      host(path);
    } catch (const PlugInError&) {
      // A bundle that cannot be hosted offers no device.
    }
  }
}

AudioServer::Entry* AudioServer::entry(AudioObjectID id) {
  for (auto& e : entries_)
    if (e->id == id) return e.get();
  return nullptr;
}

std::optional<std::string> AudioServer::uidOf(Entry& e) {
  if (e.standIn) return e.standIn->uid;
  if (e.io) return DriverObjects(e.plugIn->driver()).text(e.io->device().object, audioCode("uid "));
  return std::nullopt;
}

AudioServer::Entry* AudioServer::entryFor(const std::string& uid) {
  rescan();
  for (auto& e : entries_)
    if (!e->process && uidOf(*e) == uid) return e.get();
  return nullptr;
}

AudioObjectID AudioServer::device(const std::string& uid) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  Entry* e = entryFor(uid);
  return e ? e->id : 0;
}

DeviceIO* AudioServer::ioFor(const std::string& uid) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  Entry* e = entryFor(uid);
  return e ? e->io.get() : nullptr;
}

std::optional<std::vector<std::uint8_t>> AudioServer::read(AudioObjectID object, const AudioAddress& address) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  if (object == kSystemObject) {
    std::vector<AudioObjectID> ids;
    switch (address.selector) {
      case kDevices:
        rescan();
        for (auto& e : entries_)
          if (!e->process) ids.push_back(e->id);
        return objectListBytes(ids);
      case kProcessObjects:
        for (auto& e : entries_)
          if (e->process) ids.push_back(e->id);
        return objectListBytes(ids);
      case kDefaultInputDevice:
        return valueBytes(defaultInput_);
      default:
        return std::nullopt;
    }
  }
  Entry* e = entry(object);
  if (!e || isText(address.selector)) return std::nullopt;
  if (e->process) {
    const StandInProcess& p = *e->process;
    if (address.selector == kProcessID && p.pid) return valueBytes(static_cast<std::uint32_t>(*p.pid));
    if (address.selector == kIsRunningInput) return valueBytes(p.runningInput);
    if (address.selector == kProcessDevices) return objectListBytes(p.inputDevices);
    return std::nullopt;
  }
  return readDevice(*e, address);
}

std::optional<std::vector<std::uint8_t>> AudioServer::readDevice(Entry& e, const AudioAddress& address) {
  if (e.standIn) {
    const StandInDevice& d = *e.standIn;
    switch (address.selector) {
      case kDeviceIsAlive:
        return valueBytes(d.alive);
      case kCanBeDefaultDevice:
        return valueBytes(address.scope == kScopeInput && d.canBeDefaultInput);
      case kIsRunningSomewhere:
        return valueBytes(d.runningSomewhere);
      case kDeviceStreams: {
        std::vector<AudioObjectID> ids;
        if (address.scope != kScopeOutput) ids = e.inputStreams;
        if (address.scope != kScopeInput) ids.insert(ids.end(), e.outputStreams.begin(), e.outputStreams.end());
        return objectListBytes(ids);
      }
      default:
        return std::nullopt;
    }
  }
  const DriverObjects objects(e.plugIn->driver());
  const AudioObjectID own = e.io->device().object;
  if (address.selector == kIsRunningSomewhere) {
    auto running = objects.u32(own, kHostedIsRunning);
    return running ? std::optional(valueBytes(*running)) : std::nullopt;
  }
  if (address.selector == kDeviceStreams) {
    std::vector<AudioObjectID> ids;
    for (AudioObjectID stream : objects.objects(own, kDeviceStreams, address.scope))
      if (auto it = e.streamIDs.find(stream); it != e.streamIDs.end()) ids.push_back(it->second);
    return objectListBytes(ids);
  }
  return objects.bytes(own, address.selector, address.scope);
}

std::optional<std::string> AudioServer::readText(AudioObjectID object, const AudioAddress& address) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  Entry* e = entry(object);
  if (!e || e->process || !isText(address.selector)) return std::nullopt;
  if (e->standIn) {
    if (address.selector == kDeviceUID) return e->standIn->uid;
    if (address.selector == kDeviceName) return e->standIn->name;
    return std::nullopt;
  }
  return DriverObjects(e->plugIn->driver()).text(e->io->device().object, address.selector, address.scope);
}

AudioStatus AudioServer::write(AudioObjectID object, const AudioAddress& address, std::span<const std::uint8_t> value) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  if (object != kSystemObject || address.selector != kDefaultInputDevice) return kUnsupportedOperation;
  if (faults_.defaultInputWrite != 0) return faults_.defaultInputWrite;
  if (value.size() != sizeof(AudioObjectID)) return kBadPropertySize;
  AudioObjectID wanted = 0;
  std::memcpy(&wanted, value.data(), sizeof wanted);
  Entry* e = entry(wanted);
  const auto canBe = e && !e->process ? readDevice(*e, {kCanBeDefaultDevice, kScopeInput}) : std::nullopt;
  if (!canBe || *canBe != valueBytes(1)) return kBadDevice;
  if (!faults_.defaultInputIgnored) defaultInput_ = wanted;
  return 0;
}

std::unique_ptr<AudioOutputQueue> AudioServer::newOutput(const PCMFormat& format, AudioQueueCallback callback,
                                                         void* user, AudioStatus& status) {
  const ServerFaults faults = this->faults();
  status = faults.newOutput;
  if (status != 0 || faults.newOutputMissing) return nullptr;
  if (!playable(format) || !callback) {
    status = kBadFormat;
    return nullptr;
  }
  return std::make_unique<ServerOutputQueue>(*this, callback, user, faults);
}

AudioObjectID AudioServer::addDevice(StandInDevice device) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  auto e = std::make_unique<Entry>();
  e->id = nextID_++;
  for (std::uint32_t i = 0; i < device.inputStreams; ++i) e->inputStreams.push_back(nextID_++);
  for (std::uint32_t i = 0; i < device.outputStreams; ++i) e->outputStreams.push_back(nextID_++);
  e->standIn = std::move(device);
  entries_.push_back(std::move(e));
  return entries_.back()->id;
}

void AudioServer::changeDevice(AudioObjectID id, const std::function<void(StandInDevice&)>& change) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  if (Entry* e = entry(id); e && e->standIn) change(*e->standIn);
}

void AudioServer::removeDevice(AudioObjectID id) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  std::erase_if(entries_, [&](const auto& e) { return e->id == id && e->standIn; });
  if (defaultInput_ == id) defaultInput_ = 0;
}

void AudioServer::replaceProcesses(const ProcessTable& processes) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  std::erase_if(entries_, [](const auto& e) { return e->process.has_value(); });
  for (const auto& process : processes) {
    auto e = std::make_unique<Entry>();
    e->id = nextID_++;
    e->process = process;
    entries_.push_back(std::move(e));
  }
}

void AudioServer::chooseDefaultInput(AudioObjectID device) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  defaultInput_ = device;
}

AudioObjectID AudioServer::defaultInput() const {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  return defaultInput_;
}

AudioServerPlugInDriverRef AudioServer::driver(const std::string& uid) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  Entry* e = entryFor(uid);
  return e && e->plugIn ? e->plugIn->driver() : nullptr;
}

std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> AudioServer::notifications() const {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  return notifications_;
}

std::int32_t AudioServer::attach(const std::string& uid, IOClient& client) {
  DeviceIO* io = ioFor(uid);
  return io ? io->attach(client) : kBadDevice;
}

void AudioServer::detach(const std::string& uid, IOClient& client) {
  if (DeviceIO* io = ioFor(uid)) io->detach(client);
}

void AudioServer::runCycles(std::uint32_t count) {
  std::vector<DeviceIO*> running;
  {
    std::lock_guard<std::recursive_mutex> held(mutex_);
    for (auto& e : entries_)
      if (e->io && e->io->running()) running.push_back(e->io.get());
  }
  for (std::uint32_t i = 0; i < count; ++i)
    for (DeviceIO* io : running) io->runCycles(1);
}

void AudioServer::setFaults(ServerFaults faults) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  faults_ = std::move(faults);
}

ServerFaults AudioServer::faults() const {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  return faults_;
}

}  // namespace valtric::platform::audio_server
