// The DTX remote-server client: method calls out, a reader task routing what comes in.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/pelorus_error.hpp"
#include "core/read_write.hpp"
#include "plist/value.hpp"
#include "services/dvt/async_mutex.hpp"
#include "services/dvt/message.hpp"

namespace pelorus::services::dvt::remote_server {

using message::AuxValue;
using message::Message;

struct IncomingHandlerOutcome {
  enum class Kind { Unhandled, Handled, Reply };
  Kind kind = Kind::Unhandled;
  Bytes reply;  // the payload of a Reply

  static IncomingHandlerOutcome unhandled() { return {Kind::Unhandled, {}}; }
  static IncomingHandlerOutcome handled() { return {Kind::Handled, {}}; }
  static IncomingHandlerOutcome with_reply(Bytes payload) { return {Kind::Reply, std::move(payload)}; }
};

using IncomingHandler = std::function<asio::awaitable<IncomingHandlerOutcome>(Message)>;

struct ChannelMetadata {
  std::string identifier;
  std::int32_t code = 0;
  bool incoming = false;
};

struct ChannelQueue {
  explicit ChannelQueue(asio::any_io_executor executor) : added(std::move(executor)) {}
  std::deque<Message> messages;
  AsyncEvent added;
};

class RemoteServerShared;

struct IncomingChannelRegistration {
  using Initializer = std::function<asio::awaitable<void>(std::shared_ptr<const std::string> label,
                                                          std::shared_ptr<RemoteServerShared> shared, std::int32_t code,
                                                          std::string identifier)>;
  std::vector<std::string> identifiers;
  Initializer initializer;
};

// A caller waiting for the reply to one message identifier.
class ReplyWaiter {
 public:
  // The reply, or Socket (broken pipe) when the reader ended first.
  asio::awaitable<Message> receive();

 private:
  friend class RemoteServerShared;
  struct Slot {
    explicit Slot(asio::any_io_executor executor) : ready(std::move(executor)) {}
    std::optional<Message> message;
    bool closed = false;
    AsyncEvent ready;
  };
  explicit ReplyWaiter(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

// State shared by the client, its channels and the reader task. Used on the stream's executor only.
class RemoteServerShared : public std::enable_shared_from_this<RemoteServerShared> {
 public:
  RemoteServerShared(std::shared_ptr<const std::string> label, std::shared_ptr<ReadWrite> stream);

  const std::shared_ptr<const std::string>& label() const { return label_; }
  asio::any_io_executor executor() const { return executor_; }

  // Writes build_raw_reply(...) whole, under the writer lock. Failure: Socket.
  asio::awaitable<void> send_raw_reply(std::int32_t channel, std::uint32_t identifier, std::uint32_t conversation_index,
                                       ByteView payload);
  // Writes bytes of one whole message under the writer lock.
  asio::awaitable<void> send_bytes(ByteView bytes);
  std::uint32_t next_identifier() { return next_identifier_.fetch_add(1) + 1; }

  void add_handler(std::int32_t channel, IncomingHandler handler);
  void add_incoming_registration(IncomingChannelRegistration registration);
  ReplyWaiter wait_for_reply(std::uint32_t identifier);

  std::shared_ptr<ChannelQueue> queue(std::int32_t channel) const;
  std::optional<ChannelMetadata> metadata(std::int32_t channel) const;
  const std::optional<plist::Dictionary>& capabilities() const { return capabilities_; }
  bool closed() const { return closed_flag_; }
  AsyncEvent& channels_changed() { return channels_changed_; }
  AsyncEvent& capabilities_received() { return capabilities_received_; }
  AsyncEvent& closed_notification() { return closed_; }

  // The reader task: routes every message until the stream fails.
  static asio::awaitable<void> run_reader(std::shared_ptr<RemoteServerShared> shared,
                                          std::shared_ptr<ReadWrite> stream);

 private:
  asio::awaitable<void> route(Message message);
  asio::awaitable<bool> handle_control(const Message& message);
  asio::awaitable<void> handle_channel_request(const Message& message);
  void handle_capabilities(const Message& message);
  void handle_cancel(const Message& message);
  void enqueue(Message message);
  void mark_closed();

  std::shared_ptr<const std::string> label_;
  asio::any_io_executor executor_;
  std::shared_ptr<ReadWrite> writer_;
  AsyncMutex writer_lock_;
  std::map<std::int32_t, std::shared_ptr<ChannelQueue>> channel_queues_;
  std::map<std::int32_t, ChannelMetadata> channel_metadata_;
  std::map<std::uint32_t, std::weak_ptr<ReplyWaiter::Slot>> pending_replies_;
  std::map<std::int32_t, std::shared_ptr<IncomingHandler>> handlers_;
  std::vector<IncomingChannelRegistration> incoming_registrations_;
  AsyncEvent channels_changed_;
  std::optional<plist::Dictionary> capabilities_;
  AsyncEvent capabilities_received_;
  AsyncEvent closed_;
  std::atomic<std::uint32_t> next_identifier_{0};
  bool closed_flag_ = false;
};

class RemoteServerClient;

// A channel of a client: the value methods are called on.
class Channel {
 public:
  Channel(std::shared_ptr<RemoteServerShared> shared, std::int32_t code) : shared_(std::move(shared)), code_(code) {}
  std::int32_t code() const { return code_; }

  // Sends one method invocation; returns once it is written (it does not wait for a reply).
  asio::awaitable<void> call_method(std::optional<std::string> selector, std::optional<std::vector<AuxValue>> arguments,
                                    bool expects_reply);

 private:
  std::shared_ptr<RemoteServerShared> shared_;
  std::int32_t code_;
};

class RemoteServerClient {
 public:
  // The label of a client made without one; it only names the connection in log events.
  static constexpr const char* kDefaultLabel = "remote-server";

  // Starts the reader task on the stream's executor. Cannot fail.
  static RemoteServerClient with_label(ReadWritePtr socket, std::string label);
  // with_label with kDefaultLabel.
  static RemoteServerClient make(ReadWritePtr socket);
  // Starts the reader task on the shared state's executor; emitting the signal aborts it.
  static std::shared_ptr<asio::cancellation_signal> spawn_reader(std::shared_ptr<ReadWrite> stream,
                                                                 std::shared_ptr<RemoteServerShared> shared);
  template <class Stream>
  static RemoteServerClient with_label_typed(std::unique_ptr<Stream> stream, std::string label) {
    return with_label(ReadWritePtr(std::move(stream)), std::move(label));
  }

  RemoteServerClient(RemoteServerClient&&) noexcept = default;
  RemoteServerClient& operator=(RemoteServerClient&&) = delete;
  // Aborts the reader task.
  ~RemoteServerClient();

  Channel channel(std::int32_t code) const { return Channel(shared_, code); }
  // The oldest queued message of the channel, waiting for one. No time limit of its own.
  asio::awaitable<Message> read_message(std::int32_t channel);
  const std::shared_ptr<RemoteServerShared>& shared() const { return shared_; }

  static std::string decode_identifier(const AuxValue& value);
  static plist::Dictionary decode_capabilities(const AuxValue& value);
  static std::int32_t decode_channel_code(const AuxValue& value);

 private:
  RemoteServerClient(std::shared_ptr<const std::string> label, std::shared_ptr<RemoteServerShared> shared,
                     std::shared_ptr<asio::cancellation_signal> reader)
      : label_(std::move(label)), shared_(std::move(shared)), reader_(std::move(reader)) {}

  std::shared_ptr<const std::string> label_;
  std::shared_ptr<RemoteServerShared> shared_;
  std::shared_ptr<asio::cancellation_signal> reader_;
};

// The error an operation gives once it finds the reader gone: Socket, broken pipe,
// "remote server connection closed".
PelorusError closed_error();
// Socket, timed out, "remote server operation timed out after 2.5s" (the limit to a tenth of a second).
PelorusError remote_timeout_error(std::chrono::nanoseconds limit);

}  // namespace pelorus::services::dvt::remote_server
