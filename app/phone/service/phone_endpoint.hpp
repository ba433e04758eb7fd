// The Tailscale request endpoint's HTTP/1.1 subset: the head's rules, reading one request from a
// connection and writing the one reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace valtric::phone::service::PhoneIO {

inline constexpr std::uint16_t endpointPort = 8421;
inline constexpr std::size_t headLimit = 8192;
inline constexpr std::size_t requestBytesLimit = 13000;  // all bytes of one request stay below it
inline constexpr double receiveSeconds = 7;
inline constexpr std::size_t shortestTask = 115;
inline constexpr std::size_t longestTask = 4608;

// The route and body length a head asks for.
struct Head {
  std::string route;  // "challenge" or "task"
  std::size_t length = 0;
  bool operator==(const Head&) const = default;
};

// One complete request.
struct Request {
  std::string route;
  std::string body;
  bool operator==(const Request&) const = default;
};

// The head (the bytes before the empty line) by the endpoint's rules for a Mac at `host`; none
// when any rule refuses it.
std::optional<Head> parse(std::string_view head, std::string_view host);

// Reads one request from `socket` within `receiveSeconds` of `now()`'s first reading; none when
// it is incomplete, too long, too slow or refused by `parse`.
std::optional<Request> receive(int socket, std::string_view host, const std::function<double()>& now);

// The reply's bytes: status line, the four headers, the body.
std::string reply(int code, std::string_view body);

// Writes the reply and closes `socket`.
void http(int socket, int code, std::string_view body);

}  // namespace valtric::phone::service::PhoneIO
