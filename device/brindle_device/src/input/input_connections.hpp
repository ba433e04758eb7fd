// The HID service connections an input is sent over: opening one, seeing whether a kept one can
// still carry an event, and when a failed send is worth one more try on a fresh connection.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pelorus_error.hpp"
#include "core/read_write.hpp"
#include "frame/call_frame.hpp"
#include "input/input_delivery.hpp"

namespace brindle_device::input {

inline constexpr std::uint64_t kUnknownTouchscreen = 257;

// A stream to the named service of the device's RSD list (ServiceNotFound when it is missing).
asio::awaitable<pelorus::ReadWritePtr> service_stream(frame::Operation& op, std::string_view name);

// A stream to a port of the device through its tunnel's network stack.
asio::awaitable<pelorus::ReadWritePtr> tunnel_port(frame::Operation& op, std::uint16_t port);

// A client of the named service; any failure is an OperationFailure of `label` and the error's debug form.
template <class Client>
asio::awaitable<Client> connect_client(frame::Operation& op, std::string_view label) {
  std::string failed;
  try {
    pelorus::ReadWritePtr stream = co_await service_stream(op, Client::kRsdServiceName);
    Client client = co_await Client::from_stream(std::move(stream));
    co_return client;
  } catch (const pelorus::PelorusError& e) {
    failed = std::string(label) + e.debug();
  }
  throw frame::OperationFailure(failed);
}

// A connection the phone has closed, or whose last write was cut off part-way, fails as a socket
// that is not connected before anything is written to it.
void still_open(const pelorus::ReadWrite& stream);

// The one retry: on the first attempt, over a connection kept from before, with nothing of the
// input through yet, when the connection turned out not connected.
bool worth_retry(const pelorus::PelorusError& e, int attempt, bool kept, bool through);

// A send ended by the input's budget rather than by the connection.
bool cut_short(const pelorus::PelorusError& e);

// Runs `once(through)` (an awaitable that sets `through` once part of the input went through) over
// the kept `connection`, or the one it opens; once more when worth_retry says so, counting the
// reconnection. A send the budget cut short fails as the error it was; any other failure is an
// OperationFailure of `label` and the error's debug form.
template <class Client, class Once>
asio::awaitable<void> retried(frame::Operation& op, const std::optional<Client>& connection, std::string_view label,
                              Once once) {
  for (int attempt = 0;; ++attempt) {
    const bool kept = connection.has_value();
    bool through = false;
    std::optional<pelorus::PelorusError> failed;
    try {
      co_await once(through);
      co_return;
    } catch (const pelorus::PelorusError& e) {
      failed = e;
    }
    if (cut_short(*failed)) throw *failed;
    if (!worth_retry(*failed, attempt, kept, through))
      throw frame::OperationFailure(std::string(label) + failed->debug());
    ++op.link.reconnections;
  }
}

}  // namespace brindle_device::input
