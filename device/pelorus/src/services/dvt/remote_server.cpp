#include "services/dvt/remote_server.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include <limits>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "keyed_archive/keyed_archive.hpp"
#include "services/dvt/dvt_error.hpp"
#include "services/dvt/message_reader.hpp"

namespace pelorus::services::dvt::remote_server {
namespace {

constexpr const char* kCapabilitiesSelector = "_notifyOfPublishedCapabilities:";
constexpr const char* kChannelCanceledSelector = "_channelCanceled:";
constexpr const char* kRequestChannelSelector = "_requestChannelWithCode:identifier:";

std::string data_debug(const Message& m) { return m.data ? plist::debug(*m.data) : std::string("None"); }

plist::Value unarchive_aux(const AuxValue::Array& array) {
  try {
    return keyed_archive::unarchive(array.bytes);
  } catch (const keyed_archive::KeyedArchiveError& e) {
    throw dvt_error(DvtError::ns_keyed_archive_error(e));
  }
}

PelorusError not_what_was_archived(const char* what) {
  return dvt_error(DvtError::ns_keyed_archive_error(keyed_archive::KeyedArchiveError(what)));
}

}  // namespace

// ---- ReplyWaiter ----

asio::awaitable<Message> ReplyWaiter::receive() {
  auto slot = slot_;
  while (!slot->message) {
    if (slot->closed) throw closed_error();
    co_await slot->ready.wait();
  }
  co_return std::move(*slot->message);
}

// ---- RemoteServerShared ----

RemoteServerShared::RemoteServerShared(std::shared_ptr<const std::string> label, std::shared_ptr<ReadWrite> stream)
    : label_(std::move(label)),
      executor_(stream->get_executor()),
      writer_(std::move(stream)),
      writer_lock_(executor_),
      channels_changed_(executor_),
      capabilities_received_(executor_),
      closed_(executor_) {
  channel_queues_.emplace(0, std::make_shared<ChannelQueue>(executor_));
  channel_metadata_.emplace(0, ChannelMetadata{"ctrl", 0, false});
}

asio::awaitable<void> RemoteServerShared::send_bytes(ByteView bytes) {
  auto guard = co_await writer_lock_.lock();
  co_await write_all_flush(*writer_, bytes);
}

asio::awaitable<void> RemoteServerShared::send_raw_reply(std::int32_t channel, std::uint32_t identifier,
                                                         std::uint32_t conversation_index, ByteView payload) {
  const Bytes bytes = Message::build_raw_reply(channel, identifier, conversation_index, payload);
  co_await send_bytes(bytes);
}

void RemoteServerShared::add_handler(std::int32_t channel, IncomingHandler handler) {
  handlers_[channel] = std::make_shared<IncomingHandler>(std::move(handler));
}

void RemoteServerShared::add_incoming_registration(IncomingChannelRegistration registration) {
  incoming_registrations_.push_back(std::move(registration));
}

ReplyWaiter RemoteServerShared::wait_for_reply(std::uint32_t identifier) {
  auto slot = std::make_shared<ReplyWaiter::Slot>(executor_);
  if (closed_flag_)
    slot->closed = true;
  else
    pending_replies_[identifier] = slot;
  return ReplyWaiter(std::move(slot));
}

std::shared_ptr<ChannelQueue> RemoteServerShared::queue(std::int32_t channel) const {
  auto it = channel_queues_.find(channel);
  return it == channel_queues_.end() ? nullptr : it->second;
}

std::optional<ChannelMetadata> RemoteServerShared::metadata(std::int32_t channel) const {
  auto it = channel_metadata_.find(channel);
  if (it == channel_metadata_.end()) return std::nullopt;
  return it->second;
}

void RemoteServerShared::mark_closed() {
  closed_flag_ = true;
  closed_.notify();
}

asio::awaitable<void> RemoteServerShared::run_reader(std::shared_ptr<RemoteServerShared> shared,
                                                     std::shared_ptr<ReadWrite> stream) {
  auto& log = pelorus::log();
  const std::string& label = *shared->label_;
  for (;;) {
    std::optional<Message> next;
    std::optional<std::string> failed;
    try {
      next = co_await read_message_or_end(*stream);
    } catch (const PelorusError& e) {
      failed = e.display() + " (" + e.debug() + ")";
    } catch (const std::exception& e) {
      failed = std::string(e.what()) + " (" + e.what() + ")";
    }
    if (failed) {
      // Dropping the client cancels the read: the end of a conversation, not a failure.
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        log.debug("[{}] RemoteServer reader stopped: the client was dropped", label);
      else
        log.warn("[{}] RemoteServer reader exiting: {}", label, *failed);
      break;
    }
    if (!next) {
      // The device closed the connection between messages: an end, not a failure.
      log.info("[{}] RemoteServer reader exiting: the device closed the connection", label);
      break;
    }
    if (log.should_log(spdlog::level::debug)) log.debug("[{}] Read message: {}", label, next->debug());
    try {
      co_await shared->route(std::move(*next));
    } catch (const std::exception& e) {
      // Only cancellation (the client was dropped) gets here: routing failures are logged inside.
      log.debug("[{}] RemoteServer reader stopped: {}", label, e.what());
      break;
    }
  }
  for (auto& [id, weak] : shared->pending_replies_) {
    if (auto slot = weak.lock()) {
      slot->closed = true;
      slot->ready.notify();
    }
  }
  shared->pending_replies_.clear();
  shared->mark_closed();
}

asio::awaitable<void> RemoteServerShared::route(Message message) {
  auto& log = pelorus::log();
  const auto& header = message.message_header;
  if (header.conversation_index != 0) {
    if (auto it = pending_replies_.find(header.identifier); it != pending_replies_.end()) {
      auto slot = it->second.lock();
      pending_replies_.erase(it);
      if (slot) {
        slot->message = std::move(message);
        slot->ready.notify();
      } else {
        log.warn("Reply waiter dropped before correlated reply was delivered");
      }
      co_return;
    }
  }
  if (header.channel == 0 && message.data && message.data->as_string()) {
    if (co_await handle_control(message)) co_return;
  }
  if (auto it = handlers_.find(header.channel); it != handlers_.end()) {
    auto handler = it->second;
    std::optional<IncomingHandlerOutcome> outcome;
    try {
      outcome = co_await (*handler)(message);
    } catch (const PelorusError& e) {
      log.warn("Incoming message handler failed: {}", e.display());
    }
    if (outcome && outcome->kind == IncomingHandlerOutcome::Kind::Handled) {
      if (header.expects_reply) {
        try {
          co_await send_raw_reply(header.channel, header.identifier, header.conversation_index, {});
        } catch (const PelorusError& e) {
          log.warn("Failed to auto-ack handled incoming message: {}", e.display());
        }
      }
      co_return;
    }
    if (outcome && outcome->kind == IncomingHandlerOutcome::Kind::Reply) {
      try {
        co_await send_raw_reply(header.channel, header.identifier, header.conversation_index, outcome->reply);
      } catch (const PelorusError& e) {
        log.warn("Failed to reply from incoming handler: {}", e.display());
      }
      co_return;
    }
  }
  enqueue(std::move(message));
}

void RemoteServerShared::enqueue(Message message) {
  auto& log = pelorus::log();
  const auto& header = message.message_header;
  if (header.conversation_index == 0 && log.should_log(spdlog::level::debug))
    log.debug("Queueing unhandled incoming message on channel {} expects_reply={} data={}", header.channel,
              header.expects_reply, data_debug(message));
  auto q = queue(header.channel);
  if (!q) {
    log.warn("Received message for unknown channel: {}", header.channel);
    return;
  }
  q->messages.push_back(std::move(message));
  q->added.notify();
}

asio::awaitable<bool> RemoteServerShared::handle_control(const Message& message) {
  const std::string& selector = *message.data->as_string();
  if (selector == kCapabilitiesSelector) {
    handle_capabilities(message);
    co_return true;
  }
  if (selector == kChannelCanceledSelector) {
    handle_cancel(message);
    co_return true;
  }
  if (selector == kRequestChannelSelector) {
    co_await handle_channel_request(message);
    co_return true;
  }
  co_return false;
}

void RemoteServerShared::handle_capabilities(const Message& message) {
  auto& log = pelorus::log();
  if (!message.aux) return log.warn("Capabilities notification without aux payload");
  if (message.aux->values.empty()) return log.warn("Capabilities notification missing payload");
  try {
    capabilities_ = RemoteServerClient::decode_capabilities(message.aux->values.front());
  } catch (const PelorusError& e) {
    return log.warn("Failed to decode remote capabilities: {}", e.display());
  }
  capabilities_received_.notify();
  log.debug("Received remote capabilities: {}", plist::debug(*capabilities_));
  enqueue(message);
}

void RemoteServerShared::handle_cancel(const Message& message) {
  auto& log = pelorus::log();
  if (!message.aux) return log.warn("Incoming channel cancellation without aux payload");
  if (message.aux->values.empty()) return log.warn("Incoming channel cancellation missing channel code");
  std::int32_t code = 0;
  try {
    code = RemoteServerClient::decode_channel_code(message.aux->values.front());
  } catch (const PelorusError& e) {
    return log.warn("Failed to decode incoming channel cancellation: {}", e.display());
  }
  log.debug("Remote cancelled channel {}", code);
  handlers_.erase(code);
  if (auto it = channel_queues_.find(code); it != channel_queues_.end()) {
    auto removed = it->second;
    channel_queues_.erase(it);
    removed->added.notify();
  }
  channel_metadata_.erase(code);
  channels_changed_.notify();
}

asio::awaitable<void> RemoteServerShared::handle_channel_request(const Message& message) {
  auto& log = pelorus::log();
  if (!message.aux) co_return log.warn("Incoming channel request without aux payload");
  const auto& values = message.aux->values;
  if (values.size() < 2) co_return log.warn("Incoming channel request missing aux values");
  const auto* raw = values[0].as<std::uint32_t>();
  if (!raw) co_return log.warn("Incoming channel request aux[0] is not U32");
  const auto code = static_cast<std::int32_t>(0u - *raw);
  std::string identifier;
  try {
    identifier = RemoteServerClient::decode_identifier(values[1]);
  } catch (const PelorusError& e) {
    co_return log.warn("Failed to decode incoming channel identifier: {}", e.display());
  }
  log.debug("Remote requested channel {} with identifier '{}'", code, identifier);
  channel_metadata_[code] = ChannelMetadata{identifier, code, true};
  channels_changed_.notify();
  if (!channel_queues_.count(code)) channel_queues_.emplace(code, std::make_shared<ChannelQueue>(executor_));
  for (const auto& registration : incoming_registrations_) {
    const auto& ids = registration.identifiers;
    if (std::find(ids.begin(), ids.end(), identifier) == ids.end()) continue;
    auto initializer = registration.initializer;
    try {
      co_await initializer(label_, shared_from_this(), code, identifier);
    } catch (const PelorusError& e) {
      log.warn("Failed to initialize incoming channel {} ('{}'): {}", code, identifier, e.display());
    }
    break;
  }
  const auto& header = message.message_header;
  try {
    co_await send_raw_reply(0, header.identifier, header.conversation_index, {});
  } catch (const PelorusError& e) {
    log.warn("Failed to acknowledge incoming channel request: {}", e.display());
    mark_closed();
  }
}

// ---- Channel ----

asio::awaitable<void> Channel::call_method(std::optional<std::string> selector,
                                           std::optional<std::vector<AuxValue>> arguments, bool expects_reply) {
  Message message;
  message.message_header.identifier = shared_->next_identifier();
  message.message_header.channel = code_;
  message.message_header.expects_reply = expects_reply;
  message.payload_header = message::PayloadHeader::method_invocation();
  if (arguments) message.aux = message::Aux::from_values(std::move(*arguments));
  if (selector) message.data = plist::Value(std::move(*selector));
  auto& log = pelorus::log();
  if (log.should_log(spdlog::level::debug)) log.debug("[{}] Sending message: {}", *shared_->label(), message.debug());
  const Bytes bytes = message.serialize();
  co_await shared_->send_bytes(bytes);
}

// ---- RemoteServerClient ----

RemoteServerClient RemoteServerClient::with_label(ReadWritePtr socket, std::string label) {
  auto text = std::make_shared<const std::string>(std::move(label));
  std::shared_ptr<ReadWrite> stream(std::move(socket));
  auto shared = std::make_shared<RemoteServerShared>(text, stream);
  auto reader = spawn_reader(std::move(stream), shared);
  return RemoteServerClient(std::move(text), std::move(shared), std::move(reader));
}

RemoteServerClient RemoteServerClient::make(ReadWritePtr socket) {
  return with_label(std::move(socket), kDefaultLabel);
}

std::shared_ptr<asio::cancellation_signal> RemoteServerClient::spawn_reader(
    std::shared_ptr<ReadWrite> stream, std::shared_ptr<RemoteServerShared> shared) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  const auto executor = shared->executor();
  asio::co_spawn(executor, RemoteServerShared::run_reader(std::move(shared), std::move(stream)),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
  return signal;
}

RemoteServerClient::~RemoteServerClient() {
  if (!reader_) return;
  asio::dispatch(shared_->executor(),
                 [signal = std::move(reader_)] { signal->emit(asio::cancellation_type::terminal); });
}

asio::awaitable<Message> RemoteServerClient::read_message(std::int32_t channel) {
  using namespace asio::experimental::awaitable_operators;
  auto shared = shared_;
  const auto magnitude = channel < 0 ? 0u - static_cast<std::uint32_t>(channel) : static_cast<std::uint32_t>(channel);
  auto q = shared->queue(channel);
  if (!q) throw dvt_error(DvtError::unknown_channel(magnitude));
  for (;;) {
    if (!q->messages.empty()) {
      Message m = std::move(q->messages.front());
      q->messages.pop_front();
      co_return m;
    }
    if (shared->closed()) throw closed_error();
    // A channel the device cancelled gets no more messages.
    if (shared->queue(channel) != q) throw dvt_error(DvtError::unknown_channel(magnitude));
    co_await (q->added.wait() || shared->closed_notification().wait());
  }
}

std::string RemoteServerClient::decode_identifier(const AuxValue& value) {
  if (const auto* s = value.as<AuxValue::String>()) return s->text;
  if (const auto* a = value.as<AuxValue::Array>()) {
    plist::Value v = unarchive_aux(*a);
    if (const auto* text = v.as_string()) return *text;
    throw not_what_was_archived("archive does not hold a string");
  }
  throw PelorusError::unexpected_response("unexpected response");
}

plist::Dictionary RemoteServerClient::decode_capabilities(const AuxValue& value) {
  if (const auto* a = value.as<AuxValue::Array>()) {
    plist::Value v = unarchive_aux(*a);
    if (const auto* d = v.as_dictionary()) return *d;
    throw not_what_was_archived("archive does not hold a dictionary");
  }
  throw PelorusError::unexpected_response("unexpected response");
}

std::int32_t RemoteServerClient::decode_channel_code(const AuxValue& value) {
  if (const auto* u = value.as<std::uint32_t>()) {
    if (*u <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
      return static_cast<std::int32_t>(*u);
  } else if (const auto* i = value.as<std::int64_t>()) {
    if (*i >= std::numeric_limits<std::int32_t>::min() && *i <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(*i);
  }
  throw PelorusError::unexpected_response("unexpected response");
}

}  // namespace pelorus::services::dvt::remote_server
