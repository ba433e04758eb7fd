// The reply texts of the C interface, and handing texts and buffers to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.hpp"

namespace brindle_device::frame {

inline constexpr std::string_view kBadArguments = "bad arguments";
inline constexpr std::string_view kUnexpected = "the library failed unexpectedly";

// The JSON string literal of a text: quote and backslash escaped, every character below U+0020 as
// \u00XX, everything else copied (bytes that are not UTF-8 become U+FFFD, so the reply stays JSON).
std::string quoted(std::string_view text);

// {"ok":false,"error":...} with the text made readable first.
std::string failure(std::string_view error);
// {"ok":true,"ms":N,"reconnected":B}.
std::string action_done(std::uint64_t ms, bool reconnected);
// {"ok":false,"invalid":true,"error":...}, the text quoted as it is.
std::string invalid(std::string_view error);
// {"ok":true} followed by the members an app operation returns (each starting with a comma).
std::string app_done(std::string_view members);
// {"ok":true,"width":W,"height":H}.
std::string screen_reply(std::uint32_t width, std::uint32_t height);
// {"ok":true,"elements":[...],"complete":B,"ended":"W","ms":N}; the element texts are JSON already.
std::string elements_reply(std::span<const std::string> elements, bool complete, std::string_view ended,
                           std::uint64_t ms);
// {"ok":true,"bundle":S|null,"megabytes":N,"seconds":N}.
std::string app_check_reply(const std::optional<std::string>& bundle, std::uint64_t megabytes, std::uint64_t seconds);
// {"port":N,"identifier":S,"txt":{...}}.
std::string pairing_advert(std::uint16_t port, std::string_view identifier,
                           std::span<const std::pair<std::string, std::string>> txt);

struct PairedPhone {
  std::string udid, name, model, address, pairing;
};
// {"ok":true,"udid":S,"name":S,"model":S,"address":S,"pairing":S}.
std::string pairing_reply(const PairedPhone& phone);
// {"ok":false,"incomplete":true,"error":...}, the text quoted as it is.
std::string pairing_incomplete(std::string_view error);

// A copy of the text for the caller to release with br_string_free; null when it holds a NUL byte.
char* c_string(std::string_view text);
// Stores a c_string of the text through `err` when it is not null.
void set_error(char** err, std::string_view text);
// A copy of the bytes for the caller to release with br_bytes_free, its length through `length`.
std::uint8_t* c_bytes(pelorus::ByteView bytes, std::size_t* length);

// Whole milliseconds of a duration: seconds × 1000 plus nanoseconds / 1,000,000, rounded down.
template <class Duration>
std::uint64_t whole_ms(Duration elapsed);

}  // namespace brindle_device::frame

#include <chrono>

template <class Duration>
std::uint64_t brindle_device::frame::whole_ms(Duration elapsed) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000);
}
