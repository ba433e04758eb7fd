#include <asio/post.hpp>

#include <algorithm>

#include "core/log.hpp"
#include "tunnel/software_tunnel.hpp"
#include "tunnel/tunnel_core.hpp"

namespace pelorus::tunnel {
namespace detail {
namespace {

TcpState* state_of(void* arg) { return static_cast<TcpState*>(arg); }

err_t on_recv(void* arg, tcp_pcb* pcb, pbuf* p, err_t err) {
  TcpState* s = state_of(arg);
  if (!s) {
    if (p) {
      tcp_recved(pcb, p->tot_len);
      pbuf_free(p);
    }
    return ERR_OK;
  }
  if (!p) {
    s->peer_closed = true;
  } else if (err != ERR_OK) {
    pbuf_free(p);
    return ERR_OK;
  } else {
    s->received.push_back(p);
  }
  s->post_read_wake();
  return ERR_OK;
}

err_t on_sent(void* arg, tcp_pcb*, u16_t) {
  if (TcpState* s = state_of(arg)) s->post_write_wake();
  return ERR_OK;
}

void on_err(void* arg, err_t err) {
  TcpState* s = state_of(arg);
  if (!s) return;
  s->pcb = nullptr;  // lwIP has freed it
  s->fail(lwip::io_error(err, !s->connected));
}

// lwIP caps segments at the MSS it was built with; the tunnel allows up to its own limit, as far
// as the peer's SYN offered.
void fit_mss(TcpState* s, tcp_pcb* pcb) {
  const std::optional<std::uint16_t> offered = s->tunnel->take_peer_mss(pcb->local_port);
  const std::uint16_t limit = s->tunnel->mss();
  const u16_t mss = offered ? std::min(limit, *offered) : std::min(pcb->mss, limit);
  if (mss != pcb->mss) {
    pcb->mss = mss;
    // The initial window was sized for the old segment size (RFC 3390); a window smaller
    // than one segment would never let one out.
    pcb->cwnd = static_cast<tcpwnd_size_t>(std::min(4u * mss, std::max(2u * mss, 4380u)));
  }
}

err_t on_connected(void* arg, tcp_pcb* pcb, err_t) {
  TcpState* s = state_of(arg);
  if (!s) return ERR_OK;
  s->connected = true;
  fit_mss(s, pcb);
  s->post_both();
  return ERR_OK;
}

void attach(TcpState* s, tcp_pcb* pcb) {
  tcp_nagle_disable(pcb);
  tcp_arg(pcb, s);
  tcp_recv(pcb, &on_recv);
  tcp_sent(pcb, &on_sent);
  tcp_err(pcb, &on_err);
  s->pcb = pcb;
}

}  // namespace

TcpState::TcpState(std::shared_ptr<TunnelCore> t, asio::any_io_executor ex)
    : tunnel(std::move(t)), executor(ex), read_wake(ex), write_wake(ex) {}

void TcpState::post_read_wake() {
  asio::post(executor, [weak = weak_from_this()] {
    if (auto s = weak.lock()) s->read_wake.notify();
  });
}

void TcpState::post_write_wake() {
  asio::post(executor, [weak = weak_from_this()] {
    if (auto s = weak.lock()) s->write_wake.notify();
  });
}

void TcpState::post_both() {
  asio::post(executor, [weak = weak_from_this()] {
    if (auto s = weak.lock()) {
      s->read_wake.notify();
      s->write_wake.notify();
    }
  });
}

void TcpState::fail(std::error_code why) {
  if (!error) error = why;
  post_both();
}

void TcpState::detach(bool abort) {
  for (pbuf* p : received) pbuf_free(p);
  received.clear();
  if (!pcb) return;
  tcp_pcb* p = pcb;
  pcb = nullptr;
  tcp_arg(p, nullptr);
  tcp_recv(p, nullptr);
  tcp_sent(p, nullptr);
  tcp_err(p, nullptr);
  if (abort || tcp_close(p) != ERR_OK) tcp_abort(p);
}

}  // namespace detail

namespace {

using detail::TcpState;

// Copies what fits from the front chains, at most 64 KiB (tcp_recved's unit); core lock held.
std::size_t take_received(TcpState& s, std::span<std::uint8_t> buffer) {
  std::size_t n = 0;
  const std::size_t limit = std::min<std::size_t>(buffer.size(), 0xFFFF);
  while (n < limit && !s.received.empty()) {
    pbuf*& front = s.received.front();
    const u16_t k = static_cast<u16_t>(std::min<std::size_t>(limit - n, front->tot_len));
    pbuf_copy_partial(front, buffer.data() + n, k, 0);
    n += k;
    front = pbuf_free_header(front, k);
    if (!front) s.received.pop_front();
  }
  return n;
}

class TunnelTcpStream final : public ReadWrite {
 public:
  explicit TunnelTcpStream(std::shared_ptr<TcpState> state) : state_(std::move(state)) {}
  ~TunnelTcpStream() override { do_close(); }

  executor_type get_executor() override { return state_->executor; }
  std::string debug() const override { return "TunnelTcpStream"; }

 protected:
  asio::awaitable<std::size_t> do_read_some(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) co_return 0;
    for (;;) {
      {
        lwip::CoreLock lock;
        TcpState& s = *state_;
        if (!s.received.empty()) {
          const std::size_t n = take_received(s, buffer);
          if (s.pcb) tcp_recved(s.pcb, static_cast<u16_t>(n));
          co_return n;
        }
        if (s.error) throw PelorusError::socket(s.error);
        if (s.peer_closed || !s.pcb) co_return 0;
      }
      co_await state_->read_wake.wait();
    }
  }

  asio::awaitable<std::size_t> do_write_some(ByteView data) override {
    if (data.empty()) co_return 0;
    for (;;) {
      {
        lwip::CoreLock lock;
        TcpState& s = *state_;
        if (s.error) throw PelorusError::socket(s.error);
        if (!s.pcb || s.write_closed) throw PelorusError::socket(lwip::os_error(EPIPE));
        const std::size_t room = tcp_sndbuf(s.pcb);
        if (room > 0 && tcp_sndqueuelen(s.pcb) < TCP_SND_QUEUELEN) {
          const u16_t n = static_cast<u16_t>(std::min({room, data.size(), std::size_t{0xFFFF}}));
          const err_t err = tcp_write(s.pcb, data.data(), n, TCP_WRITE_FLAG_COPY);
          if (err == ERR_OK) {
            tcp_output(s.pcb);
            co_return n;
          }
          if (err != ERR_MEM) throw PelorusError::socket(lwip::io_error(err, false));
        }
      }
      co_await state_->write_wake.wait();
    }
  }

  asio::awaitable<void> do_shutdown() override {
    lwip::CoreLock lock;
    TcpState& s = *state_;
    if (s.error) throw PelorusError::socket(s.error);
    if (!s.pcb) throw PelorusError::socket(lwip::os_error(ENOTCONN));
    if (!s.write_closed) {
      const err_t err = tcp_shutdown(s.pcb, 0, 1);
      if (err != ERR_OK) throw PelorusError::socket(lwip::io_error(err, false));
      s.write_closed = true;
    }
    co_return;
  }

  bool do_peer_gone() const override {
    lwip::CoreLock lock;
    const TcpState& s = *state_;
    return s.peer_closed || s.error || !s.pcb;
  }

  void do_close() noexcept override {
    lwip::CoreLock lock;
    state_->detach(false);
    if (!state_->error) state_->error = lwip::os_error(ENOTCONN);
  }

 private:
  std::shared_ptr<TcpState> state_;
};

}  // namespace

asio::awaitable<ReadWritePtr> TunnelHandle::connect_tcp(std::uint16_t port) {
  auto state = std::make_shared<TcpState>(core_, core_->executor());
  {
    lwip::CoreLock lock;
    if (!core_->running_locked()) throw PelorusError::socket(detail::TunnelCore::ended_error());
    if (core_->mss() == 0) throw PelorusError::socket(lwip::os_error(EMSGSIZE));
    tcp_pcb* pcb = tcp_new_ip_type(IP_GET_TYPE(&core_->host_ip()));
    if (!pcb) throw PelorusError::socket(lwip::os_error(ENOBUFS));
    tcp_bind_netif(pcb, core_->interface());
    err_t err = tcp_bind(pcb, &core_->host_ip(), 0);
    if (err != ERR_OK) {
      tcp_abort(pcb);
      throw PelorusError::socket(lwip::io_error(err, true));
    }
    detail::attach(state.get(), pcb);
    err = tcp_connect(pcb, &core_->peer_ip(), port, &detail::on_connected);
    if (err != ERR_OK) {
      state->detach(true);
      throw PelorusError::socket(lwip::io_error(err, true));
    }
    core_->add(state);
  }
  try {
    for (;;) {
      {
        lwip::CoreLock lock;
        if (state->error) throw PelorusError::socket(state->error);
        if (state->connected) break;
      }
      co_await state->write_wake.wait();
    }
  } catch (...) {
    lwip::CoreLock lock;
    state->detach(true);
    throw;
  }
  co_return std::make_unique<TunnelTcpStream>(std::move(state));
}

namespace detail {

// A listening pcb and the connections it took that nobody accepted yet. `watch` is registered
// with the tunnel like a connection, so that the tunnel's end wakes a waiting accept.
struct ListenState {
  explicit ListenState(std::shared_ptr<TunnelCore> t)
      : tunnel(t), watch(std::make_shared<TcpState>(t, t->executor())) {}

  std::shared_ptr<TunnelCore> tunnel;
  std::shared_ptr<TcpState> watch;
  // core lock
  tcp_pcb* pcb = nullptr;
  std::deque<std::shared_ptr<TcpState>> ready;
};

namespace {
err_t on_accept(void* arg, tcp_pcb* pcb, err_t err) {
  auto* l = static_cast<ListenState*>(arg);
  if (!l || err != ERR_OK || !pcb) return ERR_VAL;
  auto state = std::make_shared<TcpState>(l->tunnel, l->tunnel->executor());
  attach(state.get(), pcb);
  state->connected = true;
  fit_mss(state.get(), pcb);
  l->tunnel->add(state);
  l->ready.push_back(std::move(state));
  l->watch->post_read_wake();
  return ERR_OK;
}
}  // namespace

}  // namespace detail

TunnelTcpListener::TunnelTcpListener(std::shared_ptr<detail::ListenState> state) : state_(std::move(state)) {}

TunnelTcpListener::~TunnelTcpListener() {
  lwip::CoreLock lock;
  if (state_->pcb) {
    tcp_arg(state_->pcb, nullptr);
    tcp_accept(state_->pcb, nullptr);
    tcp_close(state_->pcb);
    state_->pcb = nullptr;
  }
  for (auto& waiting : state_->ready) waiting->detach(true);
  state_->ready.clear();
}

asio::awaitable<ReadWritePtr> TunnelTcpListener::accept() {
  for (;;) {
    std::shared_ptr<TcpState> next;
    {
      lwip::CoreLock lock;
      if (!state_->ready.empty()) {
        next = std::move(state_->ready.front());
        state_->ready.pop_front();
      } else if (state_->watch->error || !state_->tunnel->running_locked()) {
        throw PelorusError::socket(detail::TunnelCore::ended_error());
      }
    }
    if (next) co_return std::make_unique<TunnelTcpStream>(std::move(next));
    co_await state_->watch->read_wake.wait();
  }
}

std::unique_ptr<TunnelTcpListener> TunnelHandle::listen_tcp(std::uint16_t port) {
  auto state = std::make_shared<detail::ListenState>(core_);
  lwip::CoreLock lock;
  if (!core_->running_locked()) throw PelorusError::socket(detail::TunnelCore::ended_error());
  tcp_pcb* pcb = tcp_new_ip_type(IP_GET_TYPE(&core_->host_ip()));
  if (!pcb) throw PelorusError::socket(lwip::os_error(ENOBUFS));
  tcp_bind_netif(pcb, core_->interface());
  const err_t err = tcp_bind(pcb, &core_->host_ip(), port);
  if (err != ERR_OK) {
    tcp_abort(pcb);
    throw PelorusError::socket(lwip::io_error(err, false));
  }
  tcp_pcb* listening = tcp_listen(pcb);
  if (!listening) {
    tcp_abort(pcb);
    throw PelorusError::socket(lwip::os_error(ENOBUFS));
  }
  tcp_arg(listening, state.get());
  tcp_accept(listening, &detail::on_accept);
  state->pcb = listening;
  core_->add(state->watch);
  return std::make_unique<TunnelTcpListener>(std::move(state));
}

}  // namespace pelorus::tunnel
