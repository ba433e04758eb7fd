// One RemoteXPC service of a phone of the tests' own: every connection made to it (an in-memory
// pipe, a loopback TCP port or a socket handed in, such as one inside a test-made network
// namespace) is served by a RemoteXpcServer with the service's handler, on the given executor.
//
//   PhoneService service(runtime_executor, handler);
//   ReadWritePtr mac_end = service.pipe();          // or: service.listen_loopback() -> port
//   service.hang_up();                              // the phone closes every open connection
//   service.stop_reading_after(2);                  // the next connection reads two messages, then no more
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/streams.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace brindle_device::testing {

using pelorus::ReadWritePtr;
using tools::phone::xpc::ClientMessage;
using tools::phone::xpc::RemoteXpcServer;
using tools::phone::xpc::ServerHandler;
using tools::phone::xpc::ServerReply;

// Runs `work` on `executor` and waits for it (never call it from that executor's own thread).
template <class F>
void run_on(asio::any_io_executor executor, F work) {
  std::promise<void> done;
  asio::post(executor, [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

class PhoneService {
 public:
  PhoneService(asio::any_io_executor executor, ServerHandler handler)
      : state_(std::make_shared<State>(executor, std::move(handler))) {}
  ~PhoneService() {
    hang_up();
    if (state_->acceptor) run_on(state_->executor, [&] { state_->acceptor->close(); });
  }
  PhoneService(const PhoneService&) = delete;
  PhoneService& operator=(const PhoneService&) = delete;

  // A fresh connection as an in-memory pipe: the Mac's end (each direction buffers `capacity`).
  ReadWritePtr pipe(std::size_t capacity = 1 << 20) {
    auto [mac, phone] = pelorus::make_pipe_pair(state_->executor, capacity);
    serve(state_, std::move(phone));
    return std::move(mac);
  }

  // Accepts TCP connections on 127.0.0.1 from now on; the port.
  std::uint16_t listen_loopback() {
    std::uint16_t port = 0;
    run_on(state_->executor, [&] {
      state_->acceptor.emplace(state_->executor, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
      port = state_->acceptor->local_endpoint().port();
    });
    accept_loop();
    return port;
  }

  // Accepts TCP connections on a listening socket made elsewhere (IPv6).
  void listen_on(int listening_fd) {
    run_on(state_->executor, [&] { state_->acceptor.emplace(state_->executor, asio::ip::tcp::v6(), listening_fd); });
    accept_loop();
  }

  // The phone closes every connection open now.
  void hang_up() {
    run_on(state_->executor, [&] { close_all(); });
  }
  // The same, on the executor (from a handler).
  void close_all() {
    for (auto& weak : state_->peers)
      if (auto peer = weak.lock()) peer->stream().close();
    state_->peers.clear();
  }

  // The next connection reads `messages` messages after its opening, then never reads again.
  void stop_reading_after(std::size_t messages) {
    std::lock_guard lock(state_->mutex);
    state_->stall_after = messages;
  }

  std::size_t connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
  }

 private:
  struct State {
    State(asio::any_io_executor executor, ServerHandler handler) : executor(executor), handler(std::move(handler)) {}
    asio::any_io_executor executor;
    ServerHandler handler;
    std::optional<asio::ip::tcp::acceptor> acceptor;
    std::vector<std::weak_ptr<RemoteXpcServer>> peers;  // on the executor only
    mutable std::mutex mutex;
    std::size_t connections = 0;
    std::optional<std::size_t> stall_after;
  };

  static void serve(const std::shared_ptr<State>& state, ReadWritePtr phone_end) {
    std::optional<std::size_t> stall;
    {
      std::lock_guard lock(state->mutex);
      ++state->connections;
      stall = std::exchange(state->stall_after, std::nullopt);
    }
    auto peer = std::make_shared<RemoteXpcServer>(std::move(phone_end));
    asio::dispatch(state->executor, [state, peer] { state->peers.push_back(peer); });
    asio::co_spawn(state->executor, answer(state, peer, stall), asio::detached);
  }

  static asio::awaitable<void> answer(std::shared_ptr<State> state, std::shared_ptr<RemoteXpcServer> peer,
                                      std::optional<std::size_t> stall) {
    try {
      co_await peer->accept();
      for (std::size_t read = 0; !stall || read < *stall;) {
        ClientMessage in = co_await peer->receive();
        if (!in.message.message) continue;
        ++read;
        for (const ServerReply& reply : state->handler(in)) co_await peer->send(reply.stream, reply.message);
      }
      // Holds the connection open without reading, until it is closed.
      asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await never.async_wait(asio::use_awaitable);
    } catch (...) {
    }
  }

  void accept_loop() {
    asio::co_spawn(
        state_->executor,
        [state = state_]() -> asio::awaitable<void> {
          for (;;) {
            std::error_code ec;
            asio::ip::tcp::socket socket =
                co_await state->acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            serve(state, std::make_unique<pelorus::TcpStream>(std::move(socket)));
          }
        },
        asio::detached);
  }

  std::shared_ptr<State> state_;
};

}  // namespace brindle_device::testing
