/*
 * Carries JSON lines over a Unix domain socket, and holds the plain send() that the HTTP replies
 * use too. A client call goes through callAt(): open a socket, set its time-outs, connect, send
 * one encoded line, read one line back and close. Failures come back as false or an empty
 * optional, except in send(), which reports nothing; a lost request shows only when no reply can
 * be read.
 */
#include "phone/service/phone_io.hpp"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "phone/record/phone_config.hpp"

namespace valtric::phone::service {

namespace {

constexpr std::size_t receiveBuffer = 4096;

}  // namespace

std::filesystem::path PhoneIO::endpoint() { return record::PhoneConfig::folder() / socketName; }

bool PhoneIO::local(int socket, bool bindSocket, const std::filesystem::path& path) {
  const std::string text = path.string();
  sockaddr_un address{};
  // sun_path is a fixed array and must also hold the closing NUL copied below, so a path that
  // fills it completely is refused rather than cut short.
  if (text.size() > longestPath || text.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  auto* raw = reinterpret_cast<const sockaddr*>(&address);
  if (bindSocket) return ::bind(socket, raw, sizeof address) == 0;
  int rc;
  do {
    rc = ::connect(socket, raw, sizeof address);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool PhoneIO::local(int socket, bool bindSocket) { return local(socket, bindSocket, endpoint()); }

void PhoneIO::timeout(int socket, int seconds) {
  // The limit holds for each single recv or send, not for a whole exchange. 0 seconds would mean
  // no limit at all.
  timeval limit{seconds, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void PhoneIO::send(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE and by default
    // end the process.
    ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<nlohmann::json> PhoneIO::line(int socket, std::size_t limit) {
  std::string collected;
  char buffer[receiveBuffer];
  bool ended = false;
  while (collected.size() < limit) {
    ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    collected.append(buffer, static_cast<std::size_t>(n));
    // Only the last byte collected is looked at, so two lines that arrive together are parsed as
    // one text and refused. Each side must send one line and then wait.
    if (collected.back() == '\n') {
      ended = true;
      break;
    }
  }
  if (!ended) return std::nullopt;
  // The `false` turns exceptions off; bad JSON comes back as a discarded value.
  auto parsed = nlohmann::json::parse(collected, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::string PhoneIO::encode(const nlohmann::json& object) {
  // An indent of -1 keeps the object on one line and line feeds inside texts are escaped, so the
  // one added here is the only one and line() can rely on it.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void PhoneIO::json(int socket, const nlohmann::json& object) {
  send(socket, encode(object));
  ::close(socket);
}

std::optional<nlohmann::json> PhoneIO::callAt(const std::filesystem::path& path, const std::string& command,
                                              const std::string& task) {
  int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return std::nullopt;
  // "run" may wait 240 seconds for its reply, other commands 5.
  timeout(socket, command == "run" ? runTimeout : clientTimeout);
  if (!local(socket, false, path)) {
    ::close(socket);
    return std::nullopt;
  }
  send(socket, encode({{"command", command}, {"task", task}}));
  auto reply = line(socket, replyLimit);
  ::close(socket);
  return reply;
}

std::optional<nlohmann::json> PhoneIO::call(const std::string& command, const std::string& task) {
  return callAt(endpoint(), command, task);
}

}  // namespace valtric::phone::service
