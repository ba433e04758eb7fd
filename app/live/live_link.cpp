#include "live/live_link.hpp"

#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "live/live_listener.hpp"
#include "live/live_outbox.hpp"
#include "live/live_pipe.hpp"
#include "live/live_tls.hpp"

namespace valtric::live {

namespace {

using tcp = asio::ip::tcp;
using PipePtr = std::shared_ptr<LivePipe>;
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::string_view invalidPairing = "Invalid Live pairing. Pair this iPhone again.";
constexpr std::string_view cannotOpen = "Can\u2019t open Varora Orrin. Check Local Network access.";
constexpr std::string_view cannotListen = "Can\u2019t listen. Check Local Network access and try again.";
constexpr std::string_view authenticationFailed = "Live authentication failed.";
constexpr std::string_view invalidSession = "Invalid Live session.";
constexpr std::string_view connectionClosed = "Live connection closed.";
constexpr std::string_view connectionInterrupted = "Live connection interrupted.";
constexpr std::string_view pairAgain = "Pairing failed. Pair the iPhone with this Mac again.";
constexpr std::string_view timedOut = "Live connection timed out. Start again when both devices are online.";
constexpr std::string_view streamInterrupted = "Phone stream interrupted. Start again.";
constexpr std::string_view sessionEnded = "Session ended.";

constexpr double tickInterval = 1.0;
constexpr double pendingSilence = 8.0;    // any pipe of a session not resumable
constexpr double resumableSilence = 3.5;  // a pipe of a resumable session
constexpr double rejoinSilence = 2.5;     // a pipe re-joining during a recovery
constexpr double pingMemory = 8.0;        // unanswered pings are forgotten after this
constexpr double stopGrace = 0.25;        // from the end frame to the end of the link
constexpr std::size_t maxPipes = 5;       // pending pipes beyond which connections are refused
constexpr std::uint8_t probeAnswer = 2;

bool isTlsError(const std::error_code& error) { return error.category() == asio::error::get_ssl_category(); }

}  // namespace

std::string LiveLink::unreachable(bool remote) {
  if (remote) return "Can\u2019t reach Varora Orrin. Check Tailscale on both devices and keep your Mac awake.";
  return "Can\u2019t reach the Mac. Open Varora Orrin on the same Wi-Fi and allow Local Network access.";
}

struct LiveLink::Queue {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
};

namespace {

// Runs `task` on the link's queue and waits for it; returns at once when the
// queue is gone or drops the task.
void runOnQueue(const std::weak_ptr<void>& alive, asio::io_context* io, std::function<void()> task) {
  std::future<void> done;
  {
    auto keep = alive.lock();
    if (!keep) return;
    std::packaged_task<void()> work(std::move(task));
    done = work.get_future();
    asio::post(*io, [work = std::make_shared<std::packaged_task<void()>>(std::move(work))] { (*work)(); });
  }
  try {
    done.get();
  } catch (...) {
  }
}

}  // namespace

struct LiveLink::State : std::enable_shared_from_this<State> {
  State(LiveConfig config, Callbacks callbacks, LinkTime& time, LiveListening where, platform::dnssd::DnsSd& dnssd,
        asio::io_context& io, std::weak_ptr<void> queueAlive)
      : config(std::move(config)),
        callbacks(std::move(callbacks)),
        time(time),
        where(where),
        dnssd(dnssd),
        io(io),
        queueAlive(std::move(queueAlive)) {}

  const LiveConfig config;
  const Callbacks callbacks;
  LinkTime& time;
  const LiveListening where;
  platform::dnssd::DnsSd& dnssd;
  asio::io_context& io;
  const std::weak_ptr<void> queueAlive;

  std::optional<asio::ssl::context> tls;
  std::vector<std::shared_ptr<LiveListener>> listeners;
  std::vector<PipePtr> pipes;
  std::optional<SessionId> sessionID;
  bool started = false;
  bool connected = false;
  bool closing = false;
  bool closed = false;
  bool resumable = false;
  std::optional<double> recoverUntil;
  bool tryingNearby = false;
  LiveMetrics metrics;
  LiveOutbox control{LiveOutbox::Role::control};
  LiveOutbox pictures{LiveOutbox::Role::pictures};
  LinkTime::Id tickTimer = 0;
  LinkTime::Id finishTimer = 0;

  // Read by other threads once published.
  mutable std::mutex publishedLock;
  std::optional<std::string> localPeer;
  bool usingTailscale = false;
  std::atomic<std::uint16_t> nearbyPort{0};

  // --- start and listeners
  void start();
  void openListener(bool local);
  void advertise(const std::shared_ptr<LiveListener>& listener);
  void listenerFailed(const std::shared_ptr<LiveListener>& listener, const std::error_code& error);
  void reportRoutes();
  bool takesLocally(const tcp::socket& socket) const;
  void admit(const LiveListener& listener, tcp::socket socket);

  // --- one pipe
  asio::awaitable<void> servePipe(PipePtr pipe);
  void handshakeFailed(const PipePtr& pipe, const std::error_code& error);
  void hello(const PipePtr& pipe, const Hello& hello);
  bool helloRefused(const PipePtr& pipe, const Hello& hello, std::uint8_t base) const;
  void establish(const PipePtr& pipe, std::uint8_t base);
  void probe(const PipePtr& pipe);
  asio::awaitable<void> readFrames(PipePtr pipe);
  bool frame(const PipePtr& pipe, std::uint8_t kind, Bytes payload);
  void pong(const PipePtr& pipe, ByteView payload);

  // --- the session
  void tick();
  void tickPipe(const PipePtr& pipe, double now);
  void ping(const PipePtr& pipe, double now);
  void beginRecovery();
  void lose(const PipePtr& pipe, std::string_view reason);
  void drop(const PipePtr& pipe, std::string_view reason);
  void finish(std::string_view reason);
  void stop();
  void reconnect();
  void abandon();
  void closeListeners();
  void cancelTimers();
  bool present(const PipePtr& pipe) const { return std::find(pipes.begin(), pipes.end(), pipe) != pipes.end(); }
  bool running() const { return connected && !closing && !closed; }

  // --- sending
  void send(LiveKind kind, Bytes payload);
  void pump(LiveOutbox& outbox);

  LinkTime::Id schedule(double delay, double interval, void (State::*task)());
  void post(std::function<void(State&)> task) {
    asio::post(io, [weak = weak_from_this(), task = std::move(task)] {
      if (auto self = weak.lock()) task(*self);
    });
  }
  void spawn(asio::awaitable<void> work) {
    asio::co_spawn(io, std::move(work), [](std::exception_ptr) {});
  }
};

// ---------------------------------------------------------------- start

void LiveLink::State::start() {
  if (closed || started) return;
  started = true;
  auto key = config.key();
  if (!config.isValid() || !key) return finish(invalidPairing);
  tls.emplace(LiveTls::serverContext(*key));
  tickTimer = schedule(tickInterval, tickInterval, &State::tick);
  openListener(true);
  if (config.hasTailscale()) openListener(false);
  if (listeners.empty()) return finish(cannotOpen);
  reportRoutes();
}

void LiveLink::State::openListener(bool local) {
  auto listener = local ? LiveListener::open(io, true, {}, where.nearbyPort)
                        : LiveListener::open(io, false, config.host, where.tailscalePort);
  if (!listener) return;
  listeners.push_back(listener);
  std::weak_ptr<State> weak = weak_from_this();
  spawn(listener->acceptLoop([self = shared_from_this()] { return self->closed; },
                             [weak, at = std::weak_ptr(listener)](tcp::socket socket) {
                               auto self = weak.lock();
                               auto listener = at.lock();
                               if (self && listener) self->admit(*listener, std::move(socket));
                             },
                             [weak, at = std::weak_ptr(listener)](const std::error_code& error) {
                               auto self = weak.lock();
                               if (auto listener = at.lock(); self && listener) self->listenerFailed(listener, error);
                             }));
  if (local) {
    nearbyPort = listener->port();
    advertise(listener);
  }
}

void LiveLink::State::advertise(const std::shared_ptr<LiveListener>& listener) {
  std::weak_ptr<State> weak = weak_from_this();
  listener->advertise(
      dnssd, config.serviceName(),
      [weak] {
        auto self = weak.lock();
        return !self || self->closed;
      },
      [weak] {
        if (auto self = weak.lock()) self->reportRoutes();
      },
      [weak](std::function<void()> task) {
        if (auto self = weak.lock()) self->post([task = std::move(task)](State&) { task(); });
      });
}

void LiveLink::State::listenerFailed(const std::shared_ptr<LiveListener>& listener, const std::error_code& error) {
  listener->stopListening(error);
  if (error != asio::error::operation_aborted) {
    std::erase(listeners, listener);
    if (listeners.empty() && !connected) return finish(cannotListen);
  }
  reportRoutes();
}

void LiveLink::State::reportRoutes() {
  bool local = std::any_of(listeners.begin(), listeners.end(),
                           [](auto& l) { return l->listening() && l->local() && l->advertised(); });
  bool remote = std::any_of(listeners.begin(), listeners.end(), [](auto& l) { return l->listening() && !l->local(); });
  if (callbacks.onRoutes) callbacks.onRoutes(local, remote);
}

// The Wi-Fi listener takes no connection over loopback or over the
// Tailscale interface, on its IPv4 address or its tailnet IPv6 address
// (fd7a:115c:a1e0::/48): a Tailscale peer must come in through the listener
// that checks its address.
bool LiveLink::State::takesLocally(const tcp::socket& socket) const {
  std::error_code error;
  auto here = socket.local_endpoint(error).address();
  if (error) return false;
  if (here.is_v6() && here.to_v6().is_v4_mapped()) here = asio::ip::make_address_v4(asio::ip::v4_mapped, here.to_v6());
  if (here.is_loopback()) return where.allowLoopback;
  if (here.is_v4()) return !LiveConfig::privateIP(here.to_v4().to_string());
  constexpr std::uint8_t tailnet[] = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
  const auto bytes = here.to_v6().to_bytes();
  return !std::equal(std::begin(tailnet), std::end(tailnet), bytes.begin());
}

void LiveLink::State::admit(const LiveListener& listener, tcp::socket socket) {
  std::error_code error;
  auto remote = socket.remote_endpoint(error);
  std::optional<std::string> address;
  if (!error) address = LiveConfig::routeAddress(remote.address());
  bool taken = !closing && !connected && pipes.size() <= maxPipes && address &&
               (listener.local() ? takesLocally(socket) : *address == config.phone);
  if (!taken) {
    socket.close(error);
    return;
  }
  socket.set_option(tcp::no_delay(true), error);
  auto pipe = std::make_shared<LivePipe>(std::move(socket), *tls, listener.local(), address, time.now());
  pipes.push_back(pipe);
  spawn(servePipe(pipe));
}

// ---------------------------------------------------------------- one pipe

asio::awaitable<void> LiveLink::State::servePipe(PipePtr pipe) {
  auto self = shared_from_this();
  pipe->reading = true;
  auto [shaken] = co_await pipe->stream.async_handshake(asio::ssl::stream_base::server, tuple);
  pipe->readStopped();
  if (closed || !present(pipe)) co_return;
  if (shaken) co_return handshakeFailed(pipe, shaken);
  if (!LiveTls::pinned(pipe->stream.native_handle())) co_return drop(pipe, authenticationFailed);
  std::array<std::uint8_t, helloSize> bytes;
  pipe->reading = true;
  auto error = co_await pipe->read(bytes);
  pipe->readStopped();
  if (closed || !present(pipe)) co_return;
  if (error) co_return lose(pipe, connectionClosed);
  hello(pipe, readHello(bytes));
}

void LiveLink::State::handshakeFailed(const PipePtr& pipe, const std::error_code& error) {
  if (!isTlsError(error)) return lose(pipe, unreachable(config.hasTailscale()));
  if (recoverUntil || connected) return lose(pipe, recoveryFailed);
  drop(pipe, pairAgain);
}

bool LiveLink::State::helloRefused(const PipePtr& pipe, const Hello& hello, std::uint8_t base) const {
  if (hello.mode != base && hello.mode != base + 1) return true;
  if (recoverUntil &&
      (sessionID != hello.session || pipe->local != tryingNearby || (pipe->local && pipe->address != localPeer))) {
    return true;
  }
  if (sessionID && *sessionID != hello.session) return true;
  bool picture = hello.mode == base + 1;
  return std::any_of(pipes.begin(), pipes.end(), [&](const PipePtr& other) {
    return other->authenticated && (other->picture == picture || other->local != pipe->local);
  });
}

void LiveLink::State::hello(const PipePtr& pipe, const Hello& hello) {
  if (hello.mode == HelloMode::probe && !recoverUntil) return probe(pipe);
  std::uint8_t base = recoverUntil ? HelloMode::rejoinControl : HelloMode::newControl;
  if (helloRefused(pipe, hello, base)) return drop(pipe, invalidSession);
  sessionID = hello.session;
  pipe->picture = hello.mode == base + 1;
  pipe->authenticated = true;
  if (std::count_if(pipes.begin(), pipes.end(), [](auto& p) { return p->authenticated; }) == 2) establish(pipe, base);
}

void LiveLink::State::establish(const PipePtr& pipe, std::uint8_t base) {
  double now = time.now();
  bool rejoined = recoverUntil.has_value();
  if (rejoined && now >= *recoverUntil) return finish(recoveryFailed);
  if (!rejoined) {
    tryingNearby = pipe->local;
    std::lock_guard guard(publishedLock);
    usingTailscale = !pipe->local;
    if (pipe->local) localPeer = pipe->address;
  }
  recoverUntil.reset();
  connected = true;
  control.accept();
  pictures.accept();
  for (auto& other : std::vector(pipes)) {
    if (!other->authenticated) drop(other, invalidSession);
  }
  for (auto& member : pipes) {
    member->write({static_cast<std::uint8_t>(base + (member->picture ? 1 : 0))});
    member->lastRx = now;
    spawn(readFrames(member));
  }
  if (!rejoined && callbacks.onConnected) callbacks.onConnected();
  if (rejoined && callbacks.onRecovery) callbacks.onRecovery(true);
}

void LiveLink::State::probe(const PipePtr& pipe) {
  std::optional<std::string> peer;
  if (pipe->local) peer = pipe->address;
  auto reply = [weak = weak_from_this(), pipe](VoiceReadiness readiness) {
    auto self = weak.lock();
    if (!self) return;
    self->post([pipe, readiness](State& state) {
      if (state.closed || state.closing || !state.present(pipe)) return;
      Bytes answer{probeAnswer, static_cast<std::uint8_t>(readiness)};
      // The pipe keeps this completion: it holds the pipe weakly.
      pipe->write(std::move(answer), [weak = state.weak_from_this(), written = std::weak_ptr(pipe)](std::error_code) {
        auto self = weak.lock();
        auto pipe = written.lock();
        if (self && pipe) self->drop(pipe, invalidSession);
      });
    });
  };
  if (!callbacks.assessProbe) return reply(VoiceReadiness::unknown);
  callbacks.assessProbe(peer, reply);
}

asio::awaitable<void> LiveLink::State::readFrames(PipePtr pipe) {
  auto self = shared_from_this();
  std::array<std::uint8_t, headerSize> head;
  for (;;) {
    pipe->reading = true;
    auto error = co_await pipe->read(head);
    std::optional<FrameHeader> header;
    if (!error) header = checkHeader(head, pipe->picture);
    Bytes payload(header ? header->length : 0);
    if (header && !payload.empty()) error = co_await pipe->read(payload);
    pipe->readStopped();
    if (closed || !present(pipe)) co_return;
    if (error) co_return lose(pipe, connectionClosed);
    if (!header) co_return drop(pipe, invalidSession);
    if (!frame(pipe, header->kind, std::move(payload))) co_return;
  }
}

// Handles one received frame; false when the pipe reads no further.
bool LiveLink::State::frame(const PipePtr& pipe, std::uint8_t kind, Bytes payload) {
  pipe->lastRx = time.now();
  if (kind == pongKind) {
    pong(pipe, payload);
    return true;
  }
  if (kind == pingKind) {
    pipe->write(packet(pongKind, payload));
    return true;
  }
  auto live = static_cast<LiveKind>(kind);
  auto text = std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size());
  if (live == LiveKind::status && text == resumeOffer) {
    if (callbacks.onRecovery) {
      resumable = true;
      send(LiveKind::status, Bytes(resumeAccepted.begin(), resumeAccepted.end()));
    }
    return true;
  }
  if (live == LiveKind::end) {
    finish(sessionEnded);
    return false;
  }
  if (!closing) {
    metrics.rxBytes += payload.size();
    if (callbacks.onMessage) callbacks.onMessage(live, std::move(payload));
  }
  return !closed;
}

void LiveLink::State::pong(const PipePtr& pipe, ByteView payload) {
  if (pipe->picture) return;
  LivePipe::Ping bytes;
  std::copy(payload.begin(), payload.end(), bytes.begin());
  auto sent = pipe->pings.find(bytes);
  if (sent == pipe->pings.end()) return;
  double elapsed = time.now() - sent->second;
  pipe->pings.erase(sent);
  metrics.rttMs = static_cast<std::uint64_t>(std::max(0.0, elapsed * 1000));
}

// ---------------------------------------------------------------- the session

void LiveLink::State::tick() {
  if (closed) return;
  double now = time.now();
  if (recoverUntil) {
    if (now >= *recoverUntil) return finish(recoveryFailed);
    for (auto& pipe : std::vector(pipes)) {
      if (now - pipe->lastRx > rejoinSilence) drop(pipe, invalidSession);
    }
    return;
  }
  for (auto& pipe : std::vector(pipes)) tickPipe(pipe, now);
  if (connected) {
    if (callbacks.onMetrics) callbacks.onMetrics(metrics);
    metrics = {};
  }
}

void LiveLink::State::tickPipe(const PipePtr& pipe, double now) {
  if (closed || !present(pipe)) return;
  bool bridged = resumable && connected;
  if (now - pipe->lastRx <= (bridged ? resumableSilence : pendingSilence)) {
    if (connected) ping(pipe, now);
    return;
  }
  std::string reason = connected ? std::string(timedOut) : unreachable(config.hasTailscale());
  if (!closing && bridged) return beginRecovery();
  drop(pipe, reason);
}

void LiveLink::State::ping(const PipePtr& pipe, double now) {
  LivePipe::Ping bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return;
  if (!pipe->picture) {
    std::erase_if(pipe->pings, [&](auto& sent) { return now - sent.second >= pingMemory; });
    pipe->pings[bytes] = now;
  }
  pipe->write(packet(pingKind, bytes));
}

void LiveLink::State::beginRecovery() {
  if (!running()) return;
  recoverUntil = time.now() + recoveryWindow;
  connected = false;
  control.reset();
  pictures.reset();
  metrics = {};
  if (callbacks.onRecovery) callbacks.onRecovery(false);
  for (auto& pipe : pipes) pipe->close(true);
  pipes.clear();
}

void LiveLink::State::lose(const PipePtr& pipe, std::string_view reason) {
  if (closed || !present(pipe)) return;
  if (!closing && resumable && connected) return beginRecovery();
  drop(pipe, reason);
}

void LiveLink::State::drop(const PipePtr& pipe, std::string_view reason) {
  if (closed) return;
  if (connected && pipe->authenticated) return finish(reason);
  if (!present(pipe)) return;
  std::erase(pipes, pipe);
  pipe->close(false);
  if (!connected && pipe->authenticated && !recoverUntil) sessionID.reset();
}

void LiveLink::State::finish(std::string_view reason) {
  if (closed) return;
  closed = true;
  connected = false;
  control.reset();
  pictures.reset();
  cancelTimers();
  closeListeners();
  for (auto& pipe : pipes) pipe->close(false);
  pipes.clear();
  if (callbacks.onEnd) callbacks.onEnd(std::string(closing ? sessionEnded : reason));
}

void LiveLink::State::stop() {
  if (closing || closed) return;
  closing = true;
  auto controlPipe = std::find_if(pipes.begin(), pipes.end(), [](auto& p) { return p->authenticated && !p->picture; });
  if (!connected || controlPipe == pipes.end()) return finish(sessionEnded);
  // What the control outbox accepted goes out ahead of the end frame.
  for (auto& waiting : control.drain(time.now())) {
    metrics.txBytes += waiting.data.size();
    (*controlPipe)->write(packet(static_cast<std::uint8_t>(waiting.kind), waiting.data));
  }
  pictures.reset();
  cancelTimers();
  closeListeners();
  (*controlPipe)->write(packet(static_cast<std::uint8_t>(LiveKind::end), {}));
  finishTimer = time.after(stopGrace, [weak = weak_from_this(), alive = queueAlive, io = &io] {
    runOnQueue(alive, io, [weak] {
      if (auto self = weak.lock()) self->finish(sessionEnded);
    });
  });
}

void LiveLink::State::reconnect() {
  if (!connected) return;
  if (resumable) return beginRecovery();
  finish(streamInterrupted);
}

void LiveLink::State::abandon() {
  closed = true;
  cancelTimers();
  if (finishTimer) time.cancel(finishTimer);
  closeListeners();
  for (auto& pipe : pipes) pipe->close(true);
  pipes.clear();
}

void LiveLink::State::closeListeners() {
  for (auto& listener : listeners) listener->close();
  listeners.clear();
}

void LiveLink::State::cancelTimers() {
  if (tickTimer) time.cancel(tickTimer);
  tickTimer = 0;
}

LinkTime::Id LiveLink::State::schedule(double delay, double interval, void (State::*task)()) {
  return time.after(
      delay,
      [weak = weak_from_this(), alive = queueAlive, io = &io, task] {
        runOnQueue(alive, io, [weak, task] {
          if (auto self = weak.lock()) (self.get()->*task)();
        });
      },
      interval);
}

// ---------------------------------------------------------------- sending

void LiveLink::State::send(LiveKind kind, Bytes payload) {
  if (payload.size() > sendLimit(kind)) return;
  bool picture = onPicturePipe(kind);
  if (picture && payload.empty()) return;
  auto& outbox = picture ? pictures : control;
  if (!outbox.offer(kind, std::move(payload), time.now())) return;
  post([picture](State& state) { state.pump(picture ? state.pictures : state.control); });
}

void LiveLink::State::pump(LiveOutbox& outbox) {
  auto turn = outbox.next(time.now());
  if (!running()) return;
  bool picture = outbox.role() == LiveOutbox::Role::pictures;
  (picture ? metrics.droppedVideo : metrics.droppedAudio) += turn.lost;
  if (turn.askKey && callbacks.onMessage) callbacks.onMessage(LiveKind::requestKeyframe, {});
  if (!turn.packet || closed) return;
  auto pipe = std::find_if(pipes.begin(), pipes.end(), [&](auto& p) { return p->picture == picture; });
  if (pipe == pipes.end()) return;
  metrics.txBytes += turn.packet->data.size();
  (*pipe)->write(packet(static_cast<std::uint8_t>(turn.packet->kind), turn.packet->data),
                 [weak = weak_from_this(), written = std::weak_ptr(*pipe), &outbox](std::error_code error) {
                   auto self = weak.lock();
                   auto pipe = written.lock();
                   if (!self || !pipe || !self->present(pipe)) return;
                   if (error) return self->lose(pipe, connectionInterrupted);
                   self->pump(outbox);
                 });
}

// ---------------------------------------------------------------- the handle

LiveLink::LiveLink(LiveConfig config, Callbacks callbacks, LinkTime& time, LiveListening listening,
                   platform::dnssd::DnsSd& dnssd)
    : queue_(std::make_shared<Queue>()) {
  state_ = std::make_shared<State>(std::move(config), std::move(callbacks), time, listening, dnssd, queue_->io,
                                   std::weak_ptr<void>(queue_));
  queue_->thread = std::thread([queue = queue_] {
    pthread_setname_np(pthread_self(), "valtric.live.li");
    for (;;) {
      try {
        queue->io.run();
        return;
      } catch (...) {
        // A host callback threw; the link goes on.
      }
    }
  });
}

LiveLink::~LiveLink() {
  bool onQueue = queue_->io.get_executor().running_in_this_thread();
  if (onQueue) {
    state_->abandon();
  } else {
    runOnQueue(queue_, &queue_->io, [state = state_] { state->abandon(); });
  }
  queue_->work.reset();
  queue_->io.stop();
  if (onQueue) {
    queue_->thread.detach();
  } else {
    queue_->thread.join();
  }
}

void LiveLink::start() {
  state_->post([](State& state) { state.start(); });
}

void LiveLink::send(LiveKind kind, Bytes payload) {
  if (kind == LiveKind::end) return stop();
  state_->send(kind, std::move(payload));
}

void LiveLink::stop() {
  state_->post([](State& state) { state.stop(); });
}

void LiveLink::reconnect() {
  state_->post([](State& state) { state.reconnect(); });
}

std::optional<std::string> LiveLink::localPeer() const {
  std::lock_guard guard(state_->publishedLock);
  return state_->localPeer;
}

bool LiveLink::usingTailscale() const {
  std::lock_guard guard(state_->publishedLock);
  return state_->usingTailscale;
}

std::uint16_t LiveLink::nearbyPort() const { return state_->nearbyPort; }

}  // namespace valtric::live
