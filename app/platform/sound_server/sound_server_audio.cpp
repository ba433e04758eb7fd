/*
 * Presents the hosted devices together with the sound server's own sources and recorders as one
 * set of audio objects. Reads are routed by identifier: hosted devices first, then sources and
 * recorders, which get identifiers from kFirstOwnID upwards when first seen. Listing the devices
 * also publishes the hosted microphones, so answers that depend on publishers_ change once
 * kDevices has been read. Output queues report their starts and stops to played(), whose counts
 * feed the running state. The public reads and writes take one mutex, and the helpers they call
 * rely on it being held.
 */
#include "platform/sound_server/sound_server_audio.hpp"

#include <cstring>

namespace valtric::platform::sound_server {

namespace {

constexpr AudioStatus kBadDevice = AudioStatus(audioCode("!dev"));
// Sources and recorders get identifiers above those of the hosted objects.
constexpr AudioObjectID kFirstOwnID = 1u << 20;

}  // namespace

// An output queue of the hosted server that tells, while it runs, which device it plays into.
class SoundServerAudio::CountedQueue final : public AudioOutputQueue {
 public:
  CountedQueue(SoundServerAudio& owner, std::unique_ptr<AudioOutputQueue> queue)
      : owner_(owner), queue_(std::move(queue)) {}
  // Takes back the count of a queue destroyed while playing; after an earlier stop() playing_ is
  // empty and nothing is subtracted twice.
  ~CountedQueue() override { stop(); }

  AudioStatus setCurrentDevice(const std::string& uid) override { return queue_->setCurrentDevice(uid); }
  std::optional<std::string> currentDevice() override { return queue_->currentDevice(); }
  std::optional<std::uint32_t> isRunning() override { return queue_->isRunning(); }
  AudioStatus allocateBuffer(std::uint32_t bytes, AudioQueueBuffer*& buffer) override {
    return queue_->allocateBuffer(bytes, buffer);
  }
  AudioStatus enqueue(AudioQueueBuffer& buffer) override { return queue_->enqueue(buffer); }
  AudioStatus start() override {
    const AudioStatus status = queue_->start();
    // A second start without a stop is not counted again. The device is remembered so that stop()
    // lowers the count of the same one, even if the queue's current device has changed meanwhile.
    if (status == 0 && !playing_) {
      playing_ = queue_->currentDevice();
      if (playing_) owner_.played(*playing_, 1);
    }
    return status;
  }
  AudioStatus stop() override {
    const AudioStatus status = queue_->stop();
    if (playing_) owner_.played(*playing_, -1);
    playing_.reset();
    return status;
  }

 private:
  SoundServerAudio& owner_;
  std::unique_ptr<AudioOutputQueue> queue_;
  std::optional<std::string> playing_;
};

std::unique_ptr<SoundServerAudio> SoundServerAudio::connect(SoundServerOptions options) {
  auto pulse = PulseClient::connect(options.server);
  if (!pulse) return nullptr;
  auto server = pulse->server();
  if (!server) return nullptr;
  return std::unique_ptr<SoundServerAudio>(new SoundServerAudio(std::move(options), std::move(pulse), *server));
}

SoundServerAudio::SoundServerAudio(SoundServerOptions options, std::unique_ptr<PulseClient> pulse, ServerInfo server)
    : options_(std::move(options)),
      pulse_(std::move(pulse)),
      server_(std::move(server)),
      hosted_(audio_server::ServerOptions{options_.bundles, options_.plugInFolder, false}),
      nextID_(kFirstOwnID) {}

SoundServerAudio::~SoundServerAudio() {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  // The IO of a device ends before its publisher goes.
  for (const auto& uid : feeding_) hosted_.detach(uid, *publishers_.at(uid));
  // The publishers unload their modules through pulse_, so they go while it still exists.
  publishers_.clear();
}

std::optional<std::string> SoundServerAudio::hostedUID(AudioObjectID device) {
  // Zero names no object, and identifiers from kFirstOwnID on are handed out here, so neither is
  // put to the hosted server.
  if (device == 0 || device >= kFirstOwnID) return std::nullopt;
  return hosted_.readText(device, {kDeviceUID});
}

std::optional<std::string> SoundServerAudio::sourceNamed(AudioObjectID device) const {
  // Only the device's own identifier matches; that of its stream, one higher, gives none.
  for (const auto& [name, id] : sourceIDs_)
    if (id == device) return name;
  return std::nullopt;
}

// The device standing for the source: a hosted device by its unique identifier, else one of
// the server's own; 0 for no name.
AudioObjectID SoundServerAudio::deviceNamed(const std::string& name) {
  if (name.empty()) return 0;
  if (publishers_.count(name)) return hosted_.device(name);
  // A name keeps its identifier when its source disappears and comes back. If nothing was numbered
  // before, the first source gets 1048576, its stream 1048577, and the next new object 1048578.
  auto [it, added] = sourceIDs_.try_emplace(name, nextID_);
  if (added) nextID_ += 2;  // the device and its one stream
  return it->second;
}

void SoundServerAudio::publishHosted(AudioObjectID device, const std::string& uid) {
  if (valueOf(hosted_.read(device, {kCanBeDefaultDevice, kScopeInput})) != 1u) return;
  auto it = publishers_.find(uid);
  if (it == publishers_.end()) {
    const auto name = hosted_.readText(device, {kDeviceName}).value_or(uid);
    // The publisher stays in the map even when publish() fails, so the next device listing tries
    // again with the same one.
    it = publishers_.emplace(uid, std::make_unique<MicrophonePublisher>(*pulse_, uid, name, options_.folder)).first;
  }
  // The publisher feeds the source from its first publication on, through the server's restarts.
  if (it->second->publish() && feeding_.insert(uid).second) hosted_.attach(uid, *it->second);
}

std::vector<AudioObjectID> SoundServerAudio::devices() {
  std::vector<AudioObjectID> ids;
  // Hosted devices come first, because publishing them fills publishers_, by which the server's
  // sources are filtered below.
  for (AudioObjectID device : objectListOf(hosted_.read(kSystemObject, {kDevices}))) {
    const auto uid = hostedUID(device);
    if (!uid) continue;
    publishHosted(device, *uid);
    ids.push_back(device);
  }
  // When the server does not answer, the hosted devices are still listed. A source named like a
  // publisher is the hosted microphone seen through the server and is left out, or the device
  // would appear twice.
  if (auto sources = pulse_->sources()) {
    for (const auto& source : *sources)
      if (!publishers_.count(source.name)) ids.push_back(deviceNamed(source.name));
  }
  return ids;
}

std::optional<std::vector<std::uint8_t>> SoundServerAudio::read(AudioObjectID object, const AudioAddress& address) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  if (object == kSystemObject) {
    switch (address.selector) {
      case kDevices:
        return objectListBytes(devices());
      case kDefaultInputDevice: {
        auto info = pulse_->server();
        if (!info) return std::nullopt;
        return valueBytes(deviceNamed(info->defaultSource));
      }
      case kProcessObjects: {
        auto listed = pulse_->recorders();
        if (!listed) return std::nullopt;
        // recorders_ holds just the latest listing, while recorderIDs_ keeps the numbers given
        // out, so a recorder has the same identifier in each listing. Its properties can be read
        // only after a listing that contained it.
        recorders_.clear();
        std::vector<AudioObjectID> ids;
        for (const auto& recorder : *listed) {
          auto [it, added] = recorderIDs_.try_emplace(recorder.index, nextID_);
          // A recorder takes one identifier, not two, since it has no stream.
          if (added) ++nextID_;
          recorders_[it->second] = recorder;
          ids.push_back(it->second);
        }
        return objectListBytes(ids);
      }
      default:
        return std::nullopt;
    }
  }
  if (auto uid = hostedUID(object)) return readHosted(object, *uid, address);
  if (auto name = sourceNamed(object)) return readSource(object, *name, address);
  if (auto it = recorders_.find(object); it != recorders_.end()) return readRecorder(it->second, address);
  return hosted_.read(object, address);
}

std::optional<std::vector<std::uint8_t>> SoundServerAudio::readHosted(AudioObjectID device, const std::string& uid,
                                                                      const AudioAddress& address) {
  if (address.selector == kDeviceIsAlive) {
    // The hosted device alone is not enough: without its source on the server, no program could
    // record from it.
    return valueBytes(onServer(uid) && valueOf(hosted_.read(device, address)) == 1u);
  }
  if (address.selector == kIsRunningSomewhere) {
    const auto publisher = publishers_.find(uid);
    // Playback into the device through queues made here counts as running, and so does another
    // process holding its lock. The server is asked whether the source is being read only when
    // neither applies.
    bool running = playing_[uid] > 0 || (publisher != publishers_.end() && publisher->second->heldElsewhere());
    if (!running && onServer(uid)) {
      auto source = pulse_->source(uid);
      running = source && source->running;
    }
    return valueBytes(running);
  }
  return hosted_.read(device, address);
}

// The device's source is on the server, published by this process or another.
bool SoundServerAudio::onServer(const std::string& uid) const {
  const auto publisher = publishers_.find(uid);
  // Before the devices are first listed there is no publisher, so this is false for every hosted
  // device.
  return publisher != publishers_.end() && (publisher->second->published() || publisher->second->heldElsewhere());
}

std::optional<std::vector<std::uint8_t>> SoundServerAudio::readSource(AudioObjectID device, const std::string& name,
                                                                      const AudioAddress& address) {
  switch (address.selector) {
    case kDeviceIsAlive:
      // A source that is gone and a server that does not answer both read as not alive.
      return valueBytes(pulse_->source(name).has_value());
    case kCanBeDefaultDevice:
      return valueBytes(address.scope == kScopeInput);
    case kDeviceStreams:
      if (address.scope == kScopeOutput) return objectListBytes({});
      // The number reserved by deviceNamed(): device 1048576 has stream 1048577.
      return objectListBytes({device + 1});
    case kIsRunningSomewhere: {
      auto source = pulse_->source(name);
      if (!source) return std::nullopt;
      return valueBytes(source->running);
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> SoundServerAudio::readRecorder(const RecorderInfo& recorder,
                                                                        const AudioAddress& address) {
  switch (address.selector) {
    case kProcessID:
      if (!recorder.pid) return std::nullopt;
      return valueBytes(static_cast<std::uint32_t>(*recorder.pid));
    case kIsRunningInput:
      return valueBytes(!recorder.corked);
    case kProcessDevices:
      if (recorder.source.empty()) return objectListBytes({});
      // A recorder reading a microphone published here is given the hosted device, since
      // deviceNamed() looks among the publishers first.
      return objectListBytes({deviceNamed(recorder.source)});
    default:
      return std::nullopt;
  }
}

std::optional<std::string> SoundServerAudio::readText(AudioObjectID object, const AudioAddress& address) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  if (hostedUID(object)) return hosted_.readText(object, address);
  auto name = sourceNamed(object);
  if (!name) return std::nullopt;
  // The source's name serves as its unique identifier, so this needs no request to the server.
  if (address.selector == kDeviceUID) return name;
  if (address.selector != kDeviceName) return std::nullopt;
  auto source = pulse_->source(*name);
  if (!source) return std::nullopt;
  return source->description;
}

AudioStatus SoundServerAudio::write(AudioObjectID object, const AudioAddress& address,
                                    std::span<const std::uint8_t> value) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  if (object != kSystemObject || address.selector != kDefaultInputDevice) return kUnsupportedOperation;
  // The size must match exactly, as the copy below reads a whole identifier from the value.
  if (value.size() != sizeof(AudioObjectID)) return kBadPropertySize;
  AudioObjectID wanted = 0;
  std::memcpy(&wanted, value.data(), sizeof wanted);
  std::optional<std::string> name = sourceNamed(wanted);
  // The identifier ranges do not overlap, so at most one of the two lookups finds a name. A hosted
  // device must have its source on the server, because the default is set by source name, which
  // for it is the uid.
  if (auto uid = hostedUID(wanted); uid && onServer(*uid)) name = uid;
  if (!name || !pulse_->setDefaultSource(*name)) return kBadDevice;
  return 0;
}

std::unique_ptr<AudioOutputQueue> SoundServerAudio::newOutput(const PCMFormat& format, AudioQueueCallback callback,
                                                              void* user, AudioStatus& status) {
  auto queue = hosted_.newOutput(format, callback, user, status);
  if (!queue) return nullptr;
  // The queue keeps a reference to this object and calls played() when stopped or destroyed, so it
  // must not outlive it.
  return std::make_unique<CountedQueue>(*this, std::move(queue));
}

void SoundServerAudio::played(const std::string& uid, int change) {
  std::lock_guard<std::recursive_mutex> held(mutex_);
  // Two queues playing into one device count 2, and it stays running until both have stopped.
  playing_[uid] += change;
}

}  // namespace valtric::platform::sound_server
