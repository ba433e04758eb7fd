/*
 * Collects a device's accessibility elements by moving the inspector's focus and listening for
 * what becomes focused. walk makes the service ports and passes them to elements, which deals with
 * a running display stream, connects to the service and runs one Walk over that connection. The
 * Walk announces itself first, then takes turns between one move and one wait for a focus event.
 * The elements read, the identities seen and two records of silence decide the next move and the
 * end. An ending in the walk's own terms returns what was read; a failure is thrown and returns
 * none of it.
 */
#include "elements/elements_walk.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connection/pelorus.hpp"
#include "core/pelorus_error.hpp"
#include "elements/elements_element.hpp"
#include "frame/lifetime.hpp"
#include "frame/service_ports.hpp"
#include "frame/time_limit.hpp"
#include "keyed_archive/keyed_archive.hpp"
#include "services/dvt/remote_server.hpp"

namespace brindle_device::elements {

using namespace frame;

namespace {

using pelorus::PelorusError;
using pelorus::plist::Dictionary;
using pelorus::plist::Value;
using pelorus::services::dvt::message::AuxValue;
using pelorus::services::dvt::message::Message;
using pelorus::services::dvt::remote_server::RemoteServerClient;

constexpr const char* kConnectionLabel = "brindle";
constexpr const char* kClientLabel = "remote-server";
constexpr std::int32_t kRootChannel = 0;
constexpr const char* kFocusChanged = "CurrentElementChanged";
constexpr const char* kMove = "deviceInspectorMoveWithOptions:";
constexpr std::int64_t kFirst = 5;
constexpr std::int64_t kNext = 4;
constexpr const char* kNotTaken = "the accessibility service stopped taking what was sent";

// A value as the inspector expects it: {"ObjectType": "passthrough", "Value": v}.
Value wrapped(Value value) { return Dictionary{{"ObjectType", "passthrough"}, {"Value", std::move(value)}}; }

Value move_options(std::int64_t direction) {
  // Each option is wrapped on its own and the dictionary is wrapped again as a whole.
  Dictionary options{
      {"allowNonAX", wrapped(false)}, {"direction", wrapped(direction)}, {"includeContainers", wrapped(true)}};
  return wrapped(std::move(options));
}

// Clamped at zero, so a moment already past gives an empty wait and not a negative one.
std::chrono::steady_clock::duration left(Clock::time_point until) {
  const auto now = Clock::now();
  return until > now ? until - now : Clock::duration::zero();
}

// Each stage turns its error into an OperationFailure with a prefix of its own, so the reply tells
// connecting, check-in and taking the socket apart.
asio::awaitable<RemoteServerClient> connected(pelorus::provider::RsdProvider& ports, std::uint16_t port) {
  pelorus::ReadWritePtr stream;
  try {
    stream = co_await ports.connect_to_service_port(port);
  } catch (const PelorusError& e) {
    throw OperationFailure("accessibility service: " + e.debug());
  }
  pelorus::Pelorus connection(std::move(stream), kConnectionLabel);
  try {
    co_await connection.rsd_checkin();
  } catch (const PelorusError& e) {
    throw OperationFailure("accessibility check-in: " + e.debug());
  }
  // The socket is taken out of the connection, which must not be used after this.
  pelorus::ReadWritePtr socket = std::move(connection).get_socket();
  if (!socket) throw OperationFailure("accessibility socket");
  co_return RemoteServerClient::with_label(std::move(socket), kClientLabel);
}

// The first auxiliary argument that holds a keyed archive, decoded.
std::optional<Value> event_value(const Message& message) {
  if (!message.aux) return std::nullopt;
  for (const AuxValue& argument : message.aux->values) {
    const AuxValue::Array* bytes = argument.as<AuxValue::Array>();
    if (!bytes) continue;
    try {
      // Bytes that don't decode are passed over and the next argument is tried. If none decodes,
      // the caller treats the event as silence.
      return pelorus::keyed_archive::unarchive(bytes->bytes);
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

bool focus_event(const Message& message) {
  const std::string* text = message.data ? message.data->as_string() : nullptr;
  // Looks for the name anywhere in the text, so a longer selector that contains it matches too.
  return text && text->find(kFocusChanged) != std::string::npos;
}

// One walk over one connection. It keeps references to the operation and the client, so both must
// outlive it, and it can't be run twice because ending it moves the elements out.
class Walk {
 public:
  Walk(Operation& op, RemoteServerClient& client, Clock::time_point deadline, std::uint32_t limit)
      : op_(op), client_(client), deadline_(deadline), limit_(limit == 0 ? 1 : limit) {}

  asio::awaitable<void> announce() {
    Dictionary capabilities{{"com.apple.private.DTXBlockCompression", 2}, {"com.apple.private.DTXConnection", 1}};
    co_await call("_notifyOfPublishedCapabilities:", Value(std::move(capabilities)));
    co_await call("deviceInspectorSetMonitoredEventType:", Value(0));
    co_await call("deviceInspectorShowVisuals:", Value(false));
  }

  asio::awaitable<Elements> walked() {
    for (;;) {
      // The limit is asked before the deadline, so a walk that has read enough says "limit" even
      // when time has run out as well. The stop byte is looked at between moves, not during a
      // wait.
      if (read_.size() >= limit_) co_return ended("limit");
      if (Clock::now() >= deadline_) co_return ended("deadline");
      if (op_.stop.raised()) throw OperationFailure(std::string(kStopped));
      // The first move asks for the first element and later ones for the next. Before anything has
      // been read, early_ alone decides: a service that stays silent gets kFirst, kNext, kFirst.
      co_await call(kMove, move_options(read_.size() > 0 || early_ == 1 ? kNext : kFirst));
      const std::optional<Value> event = co_await next_event();
      if (!event) {
        // Silence with no time left for another move is silence all the same.
        if (Clock::now() >= deadline_ || !another_move()) co_return ended("quiet");
        continue;
      }
      // An event that answers the move after a first silence is dropped. Setting early_ to 2 makes
      // the next move start from the first element again, and the event after that is read.
      if (read_.empty() && early_ == 1) {
        early_ = 2;
        continue;
      }
      second_chance_used_ = false;
      Element::Read element = Element::of(*event);
      // A repeated identity ends the walk before the element is added, so the list holds it once.
      // An element without an identity can't be recognised again and is added each time.
      if (element.identity && !seen_.insert(*element.identity).second) co_return ended("round", true);
      read_.push_back(element.element.json());
    }
  }

 private:
  // One method call on the root channel, asking for no reply, given up at the deadline.
  asio::awaitable<void> call(const char* selector, const Value& argument) {
    std::vector<AuxValue> arguments{AuxValue::archived_value(argument)};
    bool taken = false;
    try {
      taken = co_await within(left(deadline_),
                              client_.channel(kRootChannel).call_method(selector, std::move(arguments), false));
    } catch (const PelorusError& e) {
      throw OperationFailure(std::string(selector) + " " + e.debug());
    }
    // Running out of time while sending fails the walk, unlike a missing event, which is only
    // silence.
    if (!taken) throw OperationFailure(kNotTaken);
  }

  // The value of the focus event that follows a move, or nothing when none came in time.
  asio::awaitable<std::optional<Value>> next_event() {
    // Fixed once before the loop, so unrelated messages don't lengthen the wait. With 1500 ms to
    // settle but 400 ms to the deadline, it lasts 400 ms.
    const Clock::time_point until = std::min(Clock::now() + walk_times().settle, deadline_);
    for (;;) {
      std::optional<Message> message;
      try {
        message = co_await within(left(until), client_.read_message(kRootChannel));
      } catch (const PelorusError& e) {
        throw OperationFailure("accessibility: " + e.debug());
      }
      if (!message) co_return std::nullopt;
      if (focus_event(*message)) co_return event_value(*message);
    }
  }

  // After a silent wait: whether one more move is allowed.
  bool another_move() {
    if (!read_.empty()) {
      if (second_chance_used_) return false;
      second_chance_used_ = true;
      return true;
    }
    if (early_ >= 2) return false;
    ++early_;
    return true;
  }

  Elements ended(const char* word, bool complete = false) { return Elements{std::move(read_), complete, word}; }

  Operation& op_;
  RemoteServerClient& client_;
  Clock::time_point deadline_;
  std::uint32_t limit_;
  std::vector<std::string> read_;
  std::set<std::string> seen_;
  bool second_chance_used_ = false;
  // 0 before any silence, 1 after the first silent move, 2 after a second silence or a dropped
  // event. Once an element has been read it no longer changes.
  int early_ = 0;
};

}  // namespace

WalkTimes& walk_times() {
  static WalkTimes times;
  return times;
}

asio::awaitable<Elements> elements(Operation& op, pelorus::provider::RsdProvider& ports, Clock::time_point start,
                                   std::uint32_t limit) {
  co_await stream_ended(op);
  const WalkTimes times = walk_times();
  const Clock::time_point deadline = start + times.deadline;
  const auto found = op.link.services.services.find(kAccessibilityService);
  if (found == op.link.services.services.end()) throw OperationFailure("no accessibility service on this device");
  // Connecting has a limit of its own but also uses up the walk's time: with the default times, 20
  // s spent here leave at most 10 s for the walk.
  std::optional<RemoteServerClient> client = co_await within(times.connect, connected(ports, found->second.port));
  if (!client) throw OperationFailure("the accessibility service didn't answer");
  Walk walk(op, *client, deadline, limit);
  co_await walk.announce();
  co_return co_await walk.walked();
}

asio::awaitable<Elements> walk(Operation& op, Clock::time_point start, std::uint32_t limit) {
  const std::unique_ptr<pelorus::provider::RsdProvider> ports = service_ports()(op.link);
  // Awaited here and not handed on, so that ports stays alive in this frame until the walk is
  // over.
  co_return co_await elements(op, *ports, start, limit);
}

}  // namespace brindle_device::elements
