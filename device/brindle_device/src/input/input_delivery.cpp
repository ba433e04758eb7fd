#include "input/input_delivery.hpp"

#include <chrono>
#include <variant>

#include "frame/stop.hpp"
#include "frame/time_limit.hpp"
#include "input/input_connections.hpp"
#include "input/input_press.hpp"
#include "input/input_steps.hpp"
#include "input/input_touch.hpp"
#include "input/let_go.hpp"
#include "screen/display_stream.hpp"
#include "screen/screen_info.hpp"
#include "services/hid/hid_clients.hpp"

namespace brindle_device::input {

using namespace screen;

using namespace frame;

namespace {

namespace hid = pelorus::services::hid;
using pelorus::PelorusError;
using namespace std::chrono_literals;

constexpr auto kStreamLimit = 45s;
constexpr std::string_view kGeneral = "general";
constexpr std::string_view kTimedOutPartWay = "timed out part-way: look at the device before going on";
constexpr std::string_view kNoSize =
    "the device didn't say its screen's size, which a turn needs: pinch without one, or try again";

// The phone refusing the stream does not stop an input; any other failure does.
asio::awaitable<void> stream_first(Operation& op) {
  if (op.link.bare_inputs) co_return;
  std::string failed;
  try {
    if (!co_await within(kStreamLimit, input_delivery().stream_for_input(op))) failed = "timed out";
  } catch (const OperationFailure& e) {
    failed = e.text();
  } catch (const PelorusError& e) {
    failed = e.display();
  }
  if (failed.empty() || refused_stream(failed)) co_return;
  throw OperationFailure(failed);
}

asio::awaitable<void> set_pasteboard(Operation& op, const std::string& text) {
  hid::PasteboardServiceClient client =
      co_await connect_client<hid::PasteboardServiceClient>(op, "pasteboard service: ");
  std::string failed;
  try {
    co_await client.set_text(std::string(kGeneral), text);
  } catch (const PelorusError& e) {
    failed = "pasteboard: " + e.debug();
  }
  if (!failed.empty()) throw OperationFailure(failed);
}

asio::awaitable<void> send(Operation& op, const Input& input) {
  switch (input.kind) {
    case Input::Kind::Touches:
      co_await touch(op, input.steps->touches);
      break;
    case Input::Kind::Keys:
      co_await press(op, type_steps(input.steps->keys));
      break;
    case Input::Kind::Paste:
      co_await set_pasteboard(op, input.text);
      co_await press(op, paste_steps());
      break;
    case Input::Kind::Button:
      co_await press(op, button_steps(input.button));
      break;
    case Input::Kind::AppSwitcher:
      co_await press(op, app_switcher());
      break;
    case Input::Kind::Spotlight:
      co_await press(op, spotlight_steps());
      break;
    case Input::Kind::Invalid:
      throw OperationFailure(input.text);
  }
}

}  // namespace

// The display stream and the shown display come from the screen family.
InputDelivery& input_delivery() {
  static InputDelivery delivery{
      [](Operation& op) -> asio::awaitable<void> { co_await stream_for_input(op.link); },
      [](Operation& op) -> asio::awaitable<std::optional<std::string>> {
        const pelorus::plist::Value info = co_await display_info(op.link);
        co_return unique_id(info);
      },
      [](Operation& op) -> asio::awaitable<void> { co_await ask_shown(op.link); },
      tunnel_port,
      input_time,
  };
  return delivery;
}

asio::awaitable<void> perform(Operation& op, const Input& input) {
  co_await stream_first(op);
  if (op.stop.raised()) throw OperationFailure(std::string(kStopped));
  bool in_time = false;
  try {
    in_time = co_await within(input_delivery().budget(input), send(op, input));
  } catch (...) {
    // A delivery that failed within its budget used the stream all the same.
    op.link.last_used = Clock::now();
    throw;
  }
  op.link.last_used = Clock::now();
  if (in_time) co_return;
  co_await let_go(op);
  op.link.last_used = Clock::now();
  throw OperationFailure(std::string(kTimedOutPartWay));
}

asio::awaitable<void> perform_pinch(Operation& op, const Pinch& pinch) {
  const bool turns = pinch.degrees != 0;
  if (turns && !op.link.screen_size) {
    try {
      co_await input_delivery().ask_shown(op);
    } catch (...) {
    }
  }
  std::variant<std::vector<Touch>, std::string> placed;
  if (op.link.screen_size)
    placed = pinch_steps(pinch, op.link.screen_size->first, op.link.screen_size->second);
  else if (turns)
    placed = std::string(kNoSize);
  else
    placed = pinch_steps(pinch, 1, 1);
  if (auto* wrong = std::get_if<std::string>(&placed)) throw OperationFailure(*wrong);
  const Input input{
      Input::Kind::Touches, {}, {}, std::make_shared<InputSteps>(InputSteps{std::move(std::get<0>(placed)), {}})};
  co_await perform(op, input);
}

}  // namespace brindle_device::input
