// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/apps/accessibility_service.hpp"

#include "core/pelorus_error.hpp"
#include "tools/phone/afc/rsd_checkin.hpp"
#include "tools/phone/dvt/dtx_server.hpp"
#include "tools/phone/dvt/inspector_values.hpp"

namespace tools::phone::apps {

namespace {
using pelorus::Bytes;
using pelorus::plist::Dictionary;
using pelorus::plist::Value;
using pelorus::services::dvt::message::Aux;
using pelorus::services::dvt::message::AuxValue;
using pelorus::services::dvt::message::Message;
using pelorus::services::dvt::message::PayloadHeader;
using xpc::Refused;

constexpr const char* kLabel = "brindle";
constexpr const char* kCapabilities = "_notifyOfPublishedCapabilities:";
constexpr const char* kMonitoredEvents = "deviceInspectorSetMonitoredEventType:";
constexpr const char* kShowVisuals = "deviceInspectorShowVisuals:";
constexpr const char* kMove = "deviceInspectorMoveWithOptions:";
constexpr const char* kFocusChanged = "hostInspectorCurrentElementChanged:";
// A move with 5 puts the focus back on element 0; one with 4 steps to the element after the
// current one. moveDirection refuses other numbers, so serve may treat whatever is not kFirst as a
// step.
constexpr std::int64_t kFirst = 5;
constexpr std::int64_t kNext = 4;
// Has to match the set-up cases of checkedCall, indexes 0 to 2: serve reads this many calls first,
// and index 3 falls to the default case, a move.
constexpr std::size_t kSetUpCalls = 3;

// The inner value of a passthrough wrapping, refused when it is not one.
const Value& unwrapped(const Value& value, const std::string& at) {
  // The result refers into `value`, so it holds only while the argument lives. The key check has
  // to come before the return, which dereferences "Value" without a test of its own.
  const Dictionary* d = value.as_dictionary();
  if (!d) throw Refused(at, "not a wrapped value");
  xpc::expect_plist_keys(*d, {"ObjectType", "Value"}, at);
  if (xpc::plist_text(*d, "ObjectType", at) != "passthrough") throw Refused(at + ".ObjectType", "not \"passthrough\"");
  return *d->get("Value");
}

std::int64_t integer(const Value& value, const std::string& at) {
  if (!value.as_integer() || !value.as_signed()) throw Refused(at, "not an integer");
  return *value.as_signed();
}

bool boolean(const Value& value, const std::string& at) {
  if (!value.as_boolean()) throw Refused(at, "not a boolean");
  return *value.as_boolean();
}

void checkCapabilities(const Value& argument) {
  const std::string at = kCapabilities;
  const Dictionary* d = argument.as_dictionary();
  if (!d) throw Refused(at, "not a dictionary");
  xpc::expect_plist_keys(*d, {"com.apple.private.DTXBlockCompression", "com.apple.private.DTXConnection"}, at);
  if (integer(*d->get("com.apple.private.DTXBlockCompression"), at + ".com.apple.private.DTXBlockCompression") != 2)
    throw Refused(at + ".com.apple.private.DTXBlockCompression", "not 2");
  if (integer(*d->get("com.apple.private.DTXConnection"), at + ".com.apple.private.DTXConnection") != 1)
    throw Refused(at + ".com.apple.private.DTXConnection", "not 1");
}

// The direction of a move, from its wrapped options.
std::int64_t moveDirection(const Value& argument) {
  const std::string at = kMove;
  // The wrapping is nested: the options as a whole are a passthrough, and so is each member. A
  // step arrives with "direction" as {"ObjectType": "passthrough", "Value": 4}, and this function
  // gives 4.
  const Dictionary* options = unwrapped(argument, at).as_dictionary();
  if (!options) throw Refused(at + ".Value", "not a dictionary");
  xpc::expect_plist_keys(*options, {"allowNonAX", "direction", "includeContainers"}, at);
  if (boolean(unwrapped(*options->get("allowNonAX"), at + ".allowNonAX"), at + ".allowNonAX"))
    throw Refused(at + ".allowNonAX", "not false");
  if (!boolean(unwrapped(*options->get("includeContainers"), at + ".includeContainers"), at + ".includeContainers"))
    throw Refused(at + ".includeContainers", "not true");
  const std::int64_t direction = integer(unwrapped(*options->get("direction"), at + ".direction"), at + ".direction");
  if (direction != kFirst && direction != kNext) throw Refused(at + ".direction", "not 4 or 5");
  return direction;
}

Value phoneCapabilities() {
  return Dictionary{{"com.apple.private.DTXBlockCompression", 2}, {"com.apple.private.DTXConnection", 1}};
}

// A call the phone makes on channel 0 that asks for no reply.
pelorus::Bytes phoneCall(std::uint32_t identifier, const std::string& selector, const Value& argument) {
  Message m;
  m.message_header.identifier = identifier;
  m.payload_header = PayloadHeader::method_invocation();
  m.aux = Aux::from_values({AuxValue::archived_value(argument)});
  m.data = Value(selector);
  return m.serialize();
}
}  // namespace

std::string AccessibilityService::caption(const screen::ScreenElement& element) {
  // A label "Title" with the value "Draft" gives "Title, Draft"; an empty value leaves the label
  // without a trailing comma.
  return element.value.empty() ? element.label : element.label + ", " + element.value;
}

std::string AccessibilityService::identifier(const screen::ScreenElement& element) {
  return element.role == "icon" ? "icon." + element.label : element.role;
}

Value AccessibilityService::elementValue(const screen::ScreenElement& element) {
  const screen::Rect& f = element.frame;
  // Made of role, label and frame but not the value, so a changed value alters the caption while
  // the identity stays the same.
  const std::string identity = element.role + " " + element.label + " {{" + std::to_string(f.x) + ", " +
                               std::to_string(f.y) + "}, {" + std::to_string(f.width) + ", " +
                               std::to_string(f.height) + "}}";
  return dvt::element(caption(element), identifier(element), identity);
}

std::int64_t AccessibilityService::checkedCall(const Message& call, std::size_t index) {
  // Identifiers count from 1: index 0 is checked against identifier 1, and the first move, index
  // 3, against 4.
  const auto identifier = static_cast<std::uint32_t>(index + 1);
  switch (index) {
    case 0:
      checkCapabilities(dvt::checked_method_call(call, identifier, kCapabilities));
      return 0;
    case 1:
      if (integer(dvt::checked_method_call(call, identifier, kMonitoredEvents), kMonitoredEvents) != 0)
        throw Refused(kMonitoredEvents, "not 0");
      return 0;
    case 2:
      if (boolean(dvt::checked_method_call(call, identifier, kShowVisuals), kShowVisuals))
        throw Refused(kShowVisuals, "not false");
      return 0;
    default:
      return moveDirection(dvt::checked_method_call(call, identifier, kMove));
  }
}

asio::awaitable<void> AccessibilityService::serve(pelorus::ReadWritePtr stream) {
  // The check-in has to be over before DtxServer takes the stream, since both read from it and
  // their frames differ in form.
  co_await afc::answer_strict_checkin(*stream, std::string(kLabel));
  dvt::DtxServer connection(*stream);
  // The phone numbers its own calls, apart from the Mac's: its capabilities are call 1 and the
  // first focus event is call 2.
  std::uint32_t phoneIdentifier = 0;
  // A braced temporary inside co_await is miscompiled by g++ 12: the value is made first.
  const Bytes published = phoneCall(++phoneIdentifier, kCapabilities, phoneCapabilities());
  co_await connection.send(published);
  std::size_t calls = 0;
  // These reads stand outside the try below, so a socket error during set-up leaves serve as an
  // exception. `calls` comes out as 3, the index of the first move.
  for (; calls < kSetUpCalls; ++calls) checkedCall(co_await connection.read(), calls);
  std::size_t focus = 0;
  for (;;) {
    Message move;
    try {
      // The try covers this read alone: a socket error from the send below, or a refusal from
      // checkedCall, is not taken for the end of the walk.
      move = co_await connection.read();
    } catch (const pelorus::PelorusError& e) {
      if (e.kind() == pelorus::PelorusError::Kind::Socket) co_return;  // the walk ended
      throw;
    }
    const std::int64_t direction = checkedCall(move, calls++);
    const std::vector<screen::ScreenElement> elements = screen_->elements();
    // The list is fetched anew for each move while focus is a mere index. With 3 elements a step
    // from 2 gives (2 + 1) % 3 = 0, so the walk wraps; after a longer list, 9 with 4 elements
    // gives 10 % 4 = 2, back in range.
    focus = direction == kFirst ? 0 : (focus + 1) % elements.size();
    co_await connection.send(phoneCall(++phoneIdentifier, kFocusChanged, elementValue(elements[focus])));
  }
}

}  // namespace tools::phone::apps
