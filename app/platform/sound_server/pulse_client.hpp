// A client of the machine's sound server (PulseAudio, or PipeWire through its PulseAudio
// interface): the questions and requests the audio layer makes of it, each answered before it
// returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace valtric::platform::sound_server {

struct ServerInfo {
  std::string name;  // "pulseaudio", or PipeWire's "PulseAudio (on PipeWire 0.3.65)"
  std::string version;
  std::string defaultSource;  // empty when the server has none
};

// A capture device of the server.
struct SourceInfo {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  bool running = false;  // some recording stream reads it
  bool monitor = false;  // it records what a playback device plays
  std::uint32_t module = 0;
};

// A recording stream of some program.
struct RecorderInfo {
  std::uint32_t index = 0;
  std::string source;      // the name of the source it reads
  std::optional<int> pid;  // none when the program gave none
  bool corked = false;
};

struct ModuleInfo {
  std::uint32_t index = 0;
  std::string name;
  std::string argument;
};

// One connection to the server, on a thread of its own. Every member may be called from any
// thread; each waits for the server's answer at most `timeout` seconds. A lost connection is made
// again by the next call.
class PulseClient {
 public:
  static constexpr double timeout = 2.0;

  // None when no server answers. `server` is a server string ("unix:/path"); none lets the
  // library find the user's server as every other program does.
  static std::unique_ptr<PulseClient> connect(std::optional<std::string> server);
  ~PulseClient();

  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  std::optional<ServerInfo> server();
  std::optional<std::vector<SourceInfo>> sources();
  std::optional<SourceInfo> source(const std::string& name);
  std::optional<std::vector<RecorderInfo>> recorders();
  std::optional<std::vector<ModuleInfo>> modules();
  bool setDefaultSource(const std::string& name);
  // The index of the loaded module; none when it would not load.
  std::optional<std::uint32_t> loadModule(const std::string& name, const std::string& argument);
  bool unloadModule(std::uint32_t index);

  // The connections made so far; a new one after the server went away.
  std::uint64_t generation() const;

 private:
  explicit PulseClient(std::optional<std::string> server);
  // With the loop locked: a ready context, connecting first when there is none.
  bool ready();
  bool open();
  void close();
  // With the loop locked: waits until the operation is done or the time is up, then frees it;
  // false when it did not finish.
  bool finish(pa_operation* operation);
  // With the loop locked: a ready context, the request `start(context, &answer)` finished and
  // its answer a success.
  template <class Reply, class Start>
  bool ask(Reply& answer, Start start);

  std::optional<std::string> serverString_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace valtric::platform::sound_server
