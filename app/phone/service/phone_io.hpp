// The control socket's line helpers: the socket path, one JSON object per line each way, and the
// client call of the `iphone` words.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace valtric::phone::service::PhoneIO {

inline constexpr const char* socketName = "control.sock";
// The longest socket path used, in UTF-8 bytes.
inline constexpr std::size_t longestPath = 103;
inline constexpr int serverTimeout = 7;
inline constexpr int clientTimeout = 5;
inline constexpr int runTimeout = 240;
inline constexpr std::size_t requestLimit = 8192;
inline constexpr std::size_t replyLimit = 160000;

// "control.sock" in the configuration folder.
std::filesystem::path endpoint();

// Binds (`bindSocket`) or connects `socket` to `path`; false when that fails or the path is
// longer than `longestPath`.
bool local(int socket, bool bindSocket, const std::filesystem::path& path);
bool local(int socket, bool bindSocket);

// Sets both the receive and the send time-out of `socket`.
void timeout(int socket, int seconds = serverTimeout);

// Writes all of `bytes`, stopping silently at the first write that gives 0 or less.
void send(int socket, std::string_view bytes);

// Reads one request or reply: up to `limit` bytes until the data ends with a line feed, parsed as
// one JSON text. None when the peer ends, a read fails or times out, the limit is reached first
// or the text is not a JSON object.
std::optional<nlohmann::json> line(int socket, std::size_t limit);

// One compact JSON line; invalid UTF-8 in texts is replaced.
std::string encode(const nlohmann::json& object);

// Writes `object` as one JSON line and closes `socket`.
void json(int socket, const nlohmann::json& object);

// The client call: the request {"command", "task"} to the service at `path`, its reply or none
// when no service answered or the reply could not be read.
std::optional<nlohmann::json> callAt(const std::filesystem::path& path, const std::string& command,
                                     const std::string& task = "");
std::optional<nlohmann::json> call(const std::string& command, const std::string& task = "");

}  // namespace valtric::phone::service::PhoneIO
