// The phone service's two endpoints on the wire: the control socket's lines (the socket path, one
// JSON object per line each way, the client call of the `iphone` words) and the Tailscale request
// endpoint's HTTP/1.1 subset (the head's rules, reading one request, writing the one reply).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace valtric::phone::service {

struct PhoneIO {
  static constexpr const char* socketName = "control.sock";
  // The longest socket path used, in UTF-8 bytes.
  static constexpr std::size_t longestPath = 103;
  static constexpr int serverTimeout = 7;
  static constexpr int clientTimeout = 5;
  static constexpr int runTimeout = 240;
  static constexpr std::size_t requestLimit = 8192;
  static constexpr std::size_t replyLimit = 160000;

  // "control.sock" in the configuration folder.
  static std::filesystem::path endpoint();

  // Binds (`bindSocket`) or connects `socket` to `path`; false when that fails or the path is
  // longer than `longestPath`.
  static bool local(int socket, bool bindSocket, const std::filesystem::path& path);
  static bool local(int socket, bool bindSocket);

  // Sets both the receive and the send time-out of `socket`.
  static void timeout(int socket, int seconds = serverTimeout);

  // Writes all of `bytes`, stopping silently at the first write that gives 0 or less.
  static void send(int socket, std::string_view bytes);

  // Reads one request or reply: up to `limit` bytes until the data ends with a line feed, parsed as
  // one JSON text. None when the peer ends, a read fails or times out, the limit is reached first
  // or the text is not a JSON object.
  static std::optional<nlohmann::json> line(int socket, std::size_t limit);

  // One compact JSON line; invalid UTF-8 in texts is replaced.
  static std::string encode(const nlohmann::json& object);

  // Writes `object` as one JSON line and closes `socket`.
  static void json(int socket, const nlohmann::json& object);

  // The client call: the request {"command", "task"} to the service at `path`, its reply or none
  // when no service answered or the reply could not be read.
  static std::optional<nlohmann::json> callAt(const std::filesystem::path& path, const std::string& command,
                                              const std::string& task = "");
  static std::optional<nlohmann::json> call(const std::string& command, const std::string& task = "");

  static constexpr std::uint16_t endpointPort = 8421;
  static constexpr std::size_t headLimit = 8192;
  static constexpr std::size_t requestBytesLimit = 13000;  // all bytes of one request stay below it
  static constexpr double receiveSeconds = 7;
  static constexpr std::size_t shortestTask = 115;
  static constexpr std::size_t longestTask = 4608;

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
  static std::optional<Head> parse(std::string_view head, std::string_view host);

  // Reads one request from `socket` within `receiveSeconds` of `now()`'s first reading; none when
  // it is incomplete, too long, too slow or refused by `parse`.
  static std::optional<Request> receive(int socket, std::string_view host, const std::function<double()>& now);

  // The reply's bytes: status line, the four headers, the body.
  static std::string reply(int code, std::string_view body);

  // Writes the reply and closes `socket`.
  static void http(int socket, int code, std::string_view body);
};

}  // namespace valtric::phone::service
