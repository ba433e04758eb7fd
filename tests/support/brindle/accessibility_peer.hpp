// The phone's accessibility audit service for tests: the RSD check-in of a shim service, then DTX.
// Each call is read as strictly as the simulated phone reads it (a call that differs fails the
// test and ends the connection); it keeps every method call it is sent and, after each move of the inspector's focus,
// sends what its script says for that move: focus events naming elements, other messages, or nothing.
//
//   auto service = std::make_shared<AccessibilityPeer>();
//   service->after_move = {{focus(element("A"))}, {}, {focus(element("B"))}};
//   ports->serve(kPort, service->serving());
#pragma once

#include <asio/awaitable.hpp>
#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pelorus_error.hpp"
#include "core/read_write.hpp"
#include "keyed_archive/keyed_archive.hpp"
#include "plist/value.hpp"
#include "tools/phone/afc/afc_server.hpp"
#include "tools/phone/apps/accessibility_service.hpp"
#include "tools/phone/dvt/dtx_server.hpp"
#include "tools/phone/dvt/inspector_values.hpp"

namespace brindle_device::testing {

using pelorus::plist::Dictionary;
using pelorus::plist::Value;

using tools::phone::dvt::element;
using tools::phone::dvt::passthrough;

// One thing the service sends after a move.
struct Sent {
  std::optional<Value> data;
  std::vector<pelorus::services::dvt::message::AuxValue> aux;
  // Closes the connection in place of sending.
  bool hang_up = false;
  // Raises this byte (the caller's stop byte) in place of sending.
  std::uint8_t* raise = nullptr;
};

inline Sent focus(const Value& value, const std::string& selector = "hostInspectorCurrentElementChanged:") {
  return {Value(selector), {pelorus::services::dvt::message::AuxValue::archived_value(value)}};
}
// A focus event without a value it can be read from.
inline Sent empty_focus() { return {Value("hostInspectorCurrentElementChanged:"), {}}; }
inline Sent other(const std::string& selector) { return {Value(selector), {}}; }

// A method call the service was sent: its selector and its one argument, decoded.
struct Call {
  std::string selector;
  std::optional<Value> argument;
};

class AccessibilityPeer {
 public:
  // What follows each move, in the order of the moves; after the last, nothing.
  std::vector<std::vector<Sent>> after_move;
  // Called with each move's number (from 0) before its script runs.
  std::function<void(std::size_t)> on_move;
  std::vector<Call> calls;
  bool refuse_checkin = false;
  // How long the service takes to answer a move.
  std::chrono::milliseconds answer_after{0};

  // The directions of the moves, in order.
  std::vector<std::int64_t> directions() const {
    std::vector<std::int64_t> out;
    for (const Call& call : calls) {
      if (call.selector != "deviceInspectorMoveWithOptions:" || !call.argument) continue;
      const Dictionary* options = unwrap(*call.argument).as_dictionary();
      const Value* direction = options ? options->get("direction") : nullptr;
      out.push_back(direction ? unwrap(*direction).as_signed().value_or(-1) : -1);
    }
    return out;
  }

  std::function<asio::awaitable<void>(pelorus::ReadWritePtr)> serving() {
    return [self = this](pelorus::ReadWritePtr phone) { return self->serve(std::move(phone)); };
  }

 private:
  static const Value& unwrap(const Value& value) {
    const Dictionary* d = value.as_dictionary();
    const Value* inner = d ? d->get("Value") : nullptr;
    return inner ? *inner : value;
  }

  asio::awaitable<void> serve(pelorus::ReadWritePtr phone) {
    try {
      if (refuse_checkin) {
        co_await pelorus::write_all_flush(*phone, tools::phone::afc::AfcServer::request_frame("Nope"));
        co_return;
      }
      co_await tools::phone::afc::AfcServer::answer_checkin(*phone);
      tools::phone::dvt::DtxServer dtx(*phone);
      std::uint32_t identifier = 1000;
      std::size_t received = 0;  // on this connection
      for (std::size_t moves = 0;;) {
        const pelorus::services::dvt::message::Message message = co_await dtx.read();
        try {
          tools::phone::apps::AccessibilityService::checkedCall(message, received++);
        } catch (const tools::phone::xpc::Refused& refused) {
          ADD_FAILURE() << "the accessibility service refused call " << received << ": " << refused.what();
          co_return dtx.close();
        }
        calls.push_back(call_of(message));
        if (calls.back().selector != "deviceInspectorMoveWithOptions:") continue;
        if (on_move) on_move(moves);
        if (answer_after.count() > 0) {
          asio::steady_timer pause(co_await asio::this_coro::executor, answer_after);
          co_await pause.async_wait(asio::use_awaitable);
        }
        if (moves < after_move.size()) {
          for (const Sent& sent : after_move[moves]) {
            if (sent.hang_up) co_return dtx.close();
            if (sent.raise) {
              *sent.raise = 1;
              continue;
            }
            co_await dtx.send(tools::phone::dvt::device_message(0, ++identifier, 0, sent.data, sent.aux));
          }
        }
        ++moves;
      }
    } catch (const pelorus::PelorusError&) {
      // The walk ended and dropped its connection.
    }
  }

  static Call call_of(const pelorus::services::dvt::message::Message& message) {
    Call call;
    if (message.data && message.data->as_string()) call.selector = *message.data->as_string();
    if (!message.aux) return call;
    for (const auto& value : message.aux->values) {
      const auto* bytes = value.as<pelorus::services::dvt::message::AuxValue::Array>();
      if (bytes) call.argument = pelorus::keyed_archive::unarchive(bytes->bytes);
      if (bytes) break;
    }
    return call;
  }
};

}  // namespace brindle_device::testing
