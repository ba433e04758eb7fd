// A simulated audio server that hosts a real plug-in as the system's would.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audio_server/device_io.hpp"
#include "platform/audio_server/host_clock.hpp"
#include "platform/audio_server/plug_in_bundle.hpp"
#include "platform/audio_system.hpp"

namespace valtric::platform::audio_server {

// A device of the machine that no plug-in makes (a built-in microphone, a
// headset): it only answers properties.
struct StandInDevice {
  std::string uid;
  std::string name;
  bool alive = true;
  bool canBeDefaultInput = true;
  std::uint32_t inputStreams = 1;
  std::uint32_t outputStreams = 0;
  bool runningSomewhere = false;
};

// Another process as the audio system sees it.
struct StandInProcess {
  std::optional<int> pid;  // none: the identifier cannot be read
  bool runningInput = false;
  std::vector<AudioObjectID> inputDevices;
};

// Failures the server can be told to show, for tests of its clients.
struct ServerFaults {
  AudioStatus newOutput = 0;
  bool newOutputMissing = false;  // no queue although the status is 0
  AudioStatus bind = 0;
  std::optional<std::string> boundReadsBack;  // the queue's device reads back as this
  int allocationFailing = 0;                  // the n-th buffer allocation fails (0: none)
  AudioStatus start = 0;
  int enqueueFailing = 0;  // the n-th enqueue fails (0: none)
  std::optional<std::uint32_t> runningReadsAs;
  AudioStatus defaultInputWrite = 0;
  bool defaultInputIgnored = false;  // writes succeed but change nothing
  std::function<void()> afterQueueStart;
};

struct ServerOptions {
  // Plug-in bundles loaded when the server starts.
  std::vector<std::filesystem::path> bundles;
  // A folder whose "*.driver" bundles are loaded when they appear; only
  // bundles owned by the super-user or this user and writable by nobody
  // else are loaded.
  std::optional<std::filesystem::path> plugInFolder;
  // Run IO only when asked to, on a virtual host clock.
  bool virtualTime = false;
};

class ServerOutputQueue;

// An audio server of this process: it hosts plug-ins as the system's audio
// server does (loads each bundle, calls its factory, initialises the driver,
// walks its objects) and offers their devices, and devices of its own, to
// programs through the audio system interface. Every member may be called
// from any thread.
class AudioServer final : public AudioSystem {
 public:
  explicit AudioServer(ServerOptions options = {});
  ~AudioServer() override;

  std::optional<std::vector<std::uint8_t>> read(AudioObjectID object, const AudioAddress& address) override;
  std::optional<std::string> readText(AudioObjectID object, const AudioAddress& address) override;
  AudioStatus write(AudioObjectID object, const AudioAddress& address, std::span<const std::uint8_t> value) override;
  std::unique_ptr<AudioOutputQueue> newOutput(const PCMFormat& format, AudioQueueCallback callback, void* user,
                                              AudioStatus& status) override;

  // The machine's own devices and other processes.
  AudioObjectID addDevice(StandInDevice device);
  void changeDevice(AudioObjectID id, const std::function<void(StandInDevice&)>& change);
  void removeDevice(AudioObjectID id);
  using ProcessTable = std::vector<StandInProcess>;
  // Replaces the other processes' objects.
  void replaceProcesses(const ProcessTable& processes);
  // What the user chooses in the system's settings.
  void chooseDefaultInput(AudioObjectID device);
  AudioObjectID defaultInput() const;
  // The device with the unique identifier; 0 when none.
  AudioObjectID device(const std::string& uid);

  // The plug-ins, their notifications and the IO of their devices.
  AudioServerPlugInDriverRef driver(const std::string& uid);
  std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> notifications() const;
  std::int32_t attach(const std::string& uid, IOClient& client);
  void detach(const std::string& uid, IOClient& client);
  // Virtual time: runs that many IO cycles on every running device.
  void runCycles(std::uint32_t count);
  VirtualHostClock* clock() { return clock_.get(); }

  void setFaults(ServerFaults faults);
  ServerFaults faults() const;

 private:
  friend class ServerOutputQueue;
  struct Entry;
  struct Host {
    AudioServerPlugInHostInterface table;
    AudioServer* server;
  };

  static OSStatus propertiesChanged(AudioServerPlugInHostRef host, AudioObjectID object, std::uint32_t count,
                                    const AudioObjectPropertyAddress* addresses);
  void host(const std::filesystem::path& bundle);
  void rescan();
  Entry* entry(AudioObjectID id);
  Entry* entryFor(const std::string& uid);
  std::optional<std::string> uidOf(Entry& e);
  DeviceIO* ioFor(const std::string& uid);
  std::optional<std::vector<std::uint8_t>> readDevice(Entry& e, const AudioAddress& address);

  ServerOptions options_;
  std::unique_ptr<VirtualHostClock> clock_;
  Host host_;
  mutable std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<PlugInBundle>> plugIns_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::set<std::filesystem::path> seen_;
  AudioObjectID nextID_ = 40;
  AudioObjectID defaultInput_ = 0;
  ServerFaults faults_;
  std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> notifications_;
};

}  // namespace valtric::platform::audio_server
