/*
 * Turns the PulseAudio library's asynchronous calls into blocking ones. A request locks the
 * threaded main loop, puts an Answer on its stack and goes through ask(), which gets a ready
 * context, starts the operation and lets finish() wait for it. The library's callbacks run on the
 * loop's thread, fill the Answer and signal the loop. Results, changes of the connection or
 * operation, and the deadline wake the same wait, so each wait sits in a loop that checks its
 * conditions again.
 */
#include "platform/sound_server/pulse_client.hpp"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <cstdlib>
#include <map>

namespace valtric::platform::sound_server {

namespace {

constexpr const char* kClientName = "Varora Orrin";
// In microseconds, as the library's clock counts: 2.0 seconds become 2000000.
constexpr pa_usec_t kTimeout = pa_usec_t(PulseClient::timeout * PA_USEC_PER_SEC);

// The 0 lets the callback go on at once instead of waiting until the woken thread has accepted the
// signal.
void wake(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// The answer of one request: the items of a list, or whether it succeeded.
template <class Item>
struct Answer {
  pa_threaded_mainloop* loop;
  std::vector<Item> items;
  bool ok = true;
  std::uint32_t index = PA_INVALID_INDEX;
};

// A time limit on the loop: `expired` is set and the loop woken when it passes. Made and freed
// with the loop locked.
class Deadline {
 public:
  Deadline(pa_threaded_mainloop* loop, pa_context* context) : loop_(loop) {
    // The limit is a fixed point in time, so wakeups for other reasons do not extend it.
    event_ = pa_context_rttime_new(context, pa_rtclock_now() + kTimeout, &Deadline::passed, this);
  }
  ~Deadline() {
    // Freed through the loop's API rather than the context, since open() may have closed the
    // context before this runs.
    if (event_) pa_threaded_mainloop_get_api(loop_)->time_free(event_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  // A timer that could not be made counts as expired, because nothing else is sure to end the
  // wait.
  bool expired() const { return expired_ || !event_; }

 private:
  static void passed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* d = static_cast<Deadline*>(self);
    d->expired_ = true;
    wake(d->loop_);
  }
  pa_threaded_mainloop* loop_;
  pa_time_event* event_ = nullptr;
  bool expired_ = false;
};

// Holds the loop's lock for a scope.
class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::string text(const char* value) { return value ? value : ""; }

// The process id arrives as text, and the whole text must be a positive number that fits an int:
// "1234" gives 1234, while "12a", "0" and "-5" give none.
std::optional<int> processOf(const pa_proplist* properties) {
  const char* pid = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!pid || !*pid) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(pid, &end, 10);
  if (*end != '\0' || value <= 0 || value > 0x7fffffff) return std::nullopt;
  return static_cast<int>(value);
}

SourceInfo sourceOf(const pa_source_info& i) {
  return {i.index,
          text(i.name),
          text(i.description),
          i.state == PA_SOURCE_RUNNING,
          i.monitor_of_sink != PA_INVALID_INDEX,
          i.owner_module};
}

void gotServer(pa_context*, const pa_server_info* i, void* user) {
  auto* a = static_cast<Answer<ServerInfo>*>(user);
  if (i) {
    a->items.push_back({text(i->server_name), text(i->server_version), text(i->default_source_name)});
  } else {
    a->ok = false;
  }
  wake(a->loop);
}

// Called with last 0 for each source, then once more with a positive last at the end of the list
// or a negative one on failure. That final call carries no source and is the one that signals the
// loop. The recorder and module callbacks follow the same scheme.
void gotSource(pa_context*, const pa_source_info* i, int last, void* user) {
  auto* a = static_cast<Answer<SourceInfo>*>(user);
  if (last < 0) a->ok = false;
  if (last == 0 && i) a->items.push_back(sourceOf(*i));
  if (last != 0) wake(a->loop);
}

// A recorder and the index of the source it reads.
struct Recording {
  RecorderInfo info;
  std::uint32_t source;
};

void gotRecorder(pa_context*, const pa_source_output_info* i, int last, void* user) {
  auto* a = static_cast<Answer<Recording>*>(user);
  if (last < 0) a->ok = false;
  if (last == 0 && i) a->items.push_back({{i->index, {}, processOf(i->proplist), i->corked != 0}, i->source});
  if (last != 0) wake(a->loop);
}

void gotModule(pa_context*, const pa_module_info* i, int last, void* user) {
  auto* a = static_cast<Answer<ModuleInfo>*>(user);
  if (last < 0) a->ok = false;
  if (last == 0 && i) a->items.push_back({i->index, text(i->name), text(i->argument)});
  if (last != 0) wake(a->loop);
}

void succeeded(pa_context*, int success, void* user) {
  auto* a = static_cast<Answer<int>*>(user);
  a->ok = success != 0;
  wake(a->loop);
}

void indexed(pa_context*, std::uint32_t index, void* user) {
  auto* a = static_cast<Answer<int>*>(user);
  a->index = index;
  a->ok = index != PA_INVALID_INDEX;
  wake(a->loop);
}

void operationChanged(pa_operation*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); }

void contextChanged(pa_context*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); }

}  // namespace

std::unique_ptr<PulseClient> PulseClient::connect(std::optional<std::string> server) {
  std::unique_ptr<PulseClient> client(new PulseClient(std::move(server)));
  if (!client->loop_) return nullptr;
  // Declared after client, so when open() fails the loop is unlocked before the client's
  // destructor locks it again and stops its thread.
  Locked held(client->loop_);
  if (!client->open()) return nullptr;
  return client;
}

PulseClient::PulseClient(std::optional<std::string> server) : serverString_(std::move(server)) {
  loop_ = pa_threaded_mainloop_new();
  // A loop whose thread does not start is freed and set to null, which connect() and the
  // destructor both take as nothing to use.
  if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

PulseClient::~PulseClient() {
  if (!loop_) return;
  {
    // The context is closed under the lock, but the scope must end before the stop below: that
    // joins the loop's thread, which needs the lock to finish.
    Locked held(loop_);
    close();
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

std::uint64_t PulseClient::generation() const { return generation_.load(); }

bool PulseClient::open() {
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kClientName);
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kClientName, properties);
  pa_proplist_free(properties);
  if (!context_) return false;
  pa_context_set_state_callback(context_, contextChanged, loop_);
  // A null server string leaves the choice to the library, and NOAUTOSPAWN keeps it from starting
  // a server when none runs.
  if (pa_context_connect(context_, serverString_ ? serverString_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) <
      0) {
    close();
    return false;
  }
  Deadline deadline(loop_, context_);
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    // The states on the way to ready count as good, so only a failed or ended connection, or the
    // deadline, gives up here.
    if (!PA_CONTEXT_IS_GOOD(state) || deadline.expired()) {
      close();
      return false;
    }
    pa_threaded_mainloop_wait(loop_);
  }
  // Counted only once the context is ready. A changed number therefore means a new connection, on
  // which module and source indexes from before no longer hold.
  ++generation_;
  return true;
}

void PulseClient::close() {
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

// A context that has failed or ended is dropped and replaced here, which is how the next request
// after a lost connection reconnects.
bool PulseClient::ready() {
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
  close();
  return open();
}

bool PulseClient::finish(pa_operation* operation) {
  // The library returns no operation when it refuses a request outright.
  if (!operation) return false;
  // A cancelled operation, such as one pending when the connection dies, never calls its result
  // callback, so its change of state has to wake the wait as well.
  pa_operation_set_state_callback(operation, operationChanged, loop_);
  bool done = false;
  {
    Deadline deadline(loop_, context_);
    for (;;) {
      const pa_operation_state_t state = pa_operation_get_state(operation);
      if (state != PA_OPERATION_RUNNING) {
        done = state == PA_OPERATION_DONE;
        break;
      }
      // A context that is no longer ready will not answer, so leaving now spares the caller the
      // rest of the time limit.
      if (deadline.expired() || pa_context_get_state(context_) != PA_CONTEXT_READY) break;
      pa_threaded_mainloop_wait(loop_);
    }
  }
  // No callback may run after this: its answer lives on the caller's stack.
  if (!done) pa_operation_cancel(operation);
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  pa_operation_unref(operation);
  return done;
}

template <class Reply, class Start>
bool PulseClient::ask(Reply& answer, Start start) {
  // The order matters: start needs the ready context, and ok begins as true, so it means something
  // only after finish() has seen the operation done.
  return ready() && finish(start(context_, &answer)) && answer.ok;
}

std::optional<ServerInfo> PulseClient::server() {
  Locked held(loop_);
  Answer<ServerInfo> answer{loop_, {}};
  if (!ask(answer, [](pa_context* c, void* a) { return pa_context_get_server_info(c, gotServer, a); }) ||
      answer.items.empty())
    return std::nullopt;
  return answer.items.front();
}

std::optional<std::vector<SourceInfo>> PulseClient::sources() {
  Locked held(loop_);
  Answer<SourceInfo> answer{loop_, {}};
  if (!ask(answer, [](pa_context* c, void* a) { return pa_context_get_source_info_list(c, gotSource, a); }))
    return std::nullopt;
  return answer.items;
}

// A name the server does not know and a failed request both give none.
std::optional<SourceInfo> PulseClient::source(const std::string& name) {
  Locked held(loop_);
  Answer<SourceInfo> answer{loop_, {}};
  if (!ask(answer,
           [&](pa_context* c, void* a) { return pa_context_get_source_info_by_name(c, name.c_str(), gotSource, a); }) ||
      answer.items.empty())
    return std::nullopt;
  return answer.items.front();
}

std::optional<std::vector<RecorderInfo>> PulseClient::recorders() {
  Locked held(loop_);
  Answer<SourceInfo> sources{loop_, {}};
  if (!ask(sources, [](pa_context* c, void* a) { return pa_context_get_source_info_list(c, gotSource, a); }))
    return std::nullopt;
  // Both listings from one connection, so that the indexes agree.
  const std::uint64_t connection = generation_;
  Answer<Recording> answer{loop_, {}};
  // This request may itself reconnect, which raises generation_. The source indexes listed before
  // could then belong to other sources, so the whole answer is given up.
  if (!ask(answer, [](pa_context* c, void* a) { return pa_context_get_source_output_info_list(c, gotRecorder, a); }) ||
      generation_ != connection)
    return std::nullopt;
  // A recorder names its source by index; the audio layer knows sources by name.
  std::map<std::uint32_t, std::string> names;
  for (const auto& source : sources.items) names[source.index] = source.name;
  std::vector<RecorderInfo> out;
  for (auto& [info, source] : answer.items) {
    // A source missing from the first listing, for example one that appeared between the two,
    // leaves the recorder in the result with an empty source name.
    if (auto name = names.find(source); name != names.end()) info.source = name->second;
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<std::vector<ModuleInfo>> PulseClient::modules() {
  Locked held(loop_);
  Answer<ModuleInfo> answer{loop_, {}};
  if (!ask(answer, [](pa_context* c, void* a) { return pa_context_get_module_info_list(c, gotModule, a); }))
    return std::nullopt;
  return answer.items;
}

bool PulseClient::setDefaultSource(const std::string& name) {
  Locked held(loop_);
  Answer<int> answer{loop_, {}};
  return ask(answer,
             [&](pa_context* c, void* a) { return pa_context_set_default_source(c, name.c_str(), succeeded, a); });
}

std::optional<std::uint32_t> PulseClient::loadModule(const std::string& name, const std::string& argument) {
  Locked held(loop_);
  Answer<int> answer{loop_, {}};
  if (!ask(answer, [&](pa_context* c, void* a) {
        return pa_context_load_module(c, name.c_str(), argument.c_str(), indexed, a);
      }))
    return std::nullopt;
  return answer.index;
}

bool PulseClient::unloadModule(std::uint32_t index) {
  Locked held(loop_);
  Answer<int> answer{loop_, {}};
  return ask(answer, [&](pa_context* c, void* a) { return pa_context_unload_module(c, index, succeeded, a); });
}

}  // namespace valtric::platform::sound_server
