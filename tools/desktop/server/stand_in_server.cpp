/*
 * Serves many clients from one thread: each turn of serve() polls the listener and the open
 * connections, advances the model, then lets in new clients and hands readable descriptors to
 * their connection. The map from descriptor to connection is the state these steps share, and it
 * has no lock, so serve() must have returned before the server is destroyed. The model is held by
 * reference and must outlive the server.
 */
#include "desktop/server/stand_in_server.hpp"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tools::desktop {
namespace {

constexpr std::size_t maxConnections = 64;

sockaddr_un address(const std::filesystem::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string s = path.string();
  // The bound is strict so that the zeroed array keeps a final NUL: with 108 bytes on Linux, 107
  // characters is the longest path that fits.
  if (s.size() >= sizeof a.sun_path) throw std::system_error(ENAMETOOLONG, std::generic_category(), "socket path");
  s.copy(a.sun_path, s.size());
  return a;
}

// A socket listening at `path`, readable and writable by its owner only.
int listeningAt(const std::filesystem::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  auto a = address(path);
  // bind() creates the file with the mask applied, so it must be set beforehand: 0777 without 0177
  // leaves 0600. The mask belongs to the whole process and is put back at once.
  const mode_t previous = umask(0177);
  const int bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  umask(previous);
  if (bound != 0 || listen(fd, 16) != 0) {
    const int error = errno;
    close(fd);
    throw std::system_error(error, std::generic_category(), "bind " + path.string());
  }
  return fd;
}

}  // namespace

bool StandInServer::answering(const std::filesystem::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  auto a = address(path);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

StandInServer::StandInServer(StandIn& standIn, std::filesystem::path path) : standIn_(standIn), path_(std::move(path)) {
  std::error_code ec;
  // A socket file that nobody answers is a leftover, and bind() would fail on an existing name.
  if (std::filesystem::is_socket(std::filesystem::symlink_status(path_, ec))) {
    if (answering(path_)) throw std::system_error(EADDRINUSE, std::generic_category(), "a desktop answers already");
    std::filesystem::remove(path_, ec);
  }
  // Bound under a second name and moved into place once it listens, so that a client never finds
  // a socket that refuses it; in place when the second name is too long for a socket address.
  const std::filesystem::path pending = path_.string() + ".new";
  if (pending.string().size() >= sizeof(sockaddr_un::sun_path)) {
    listener_ = listeningAt(path_);
    return;
  }
  std::filesystem::remove(pending, ec);
  listener_ = listeningAt(pending);
  if (::rename(pending.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    close(listener_);
    std::filesystem::remove(pending, ec);
    throw std::system_error(error, std::generic_category(), "rename " + pending.string());
  }
}

StandInServer::~StandInServer() {
  connections_.clear();
  close(listener_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void StandInServer::accept() {
  for (;;) {
    // The listener does not block, so this fails once no client is waiting, which ends the loop.
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid() ||
        connections_.size() >= maxConnections) {
      close(fd);
      continue;
    }
    connections_[fd] = std::make_unique<ClientConnection>(standIn_, fd);
  }
}

void StandInServer::drop(int fd) { connections_.erase(fd); }

void StandInServer::serve(const std::atomic<bool>& stop) {
  while (!stop.load()) {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const auto& [fd, c] : connections_) fds.push_back({fd, POLLIN, 0});
    // The 10 ms limit keeps the model advancing when no client sends anything.
    const int ready = poll(fds.data(), fds.size(), 10);
    try {
      standIn_.model().advance();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "valtric-desktop: %s\n", e.what());
    }
    if (ready <= 0) continue;
    // New clients are taken in before any connection is dropped, so a descriptor number freed
    // below cannot pass to a new client while this turn's events still name it.
    if (fds[0].revents & POLLIN) accept();
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto it = connections_.find(fds[i].fd);
      if (it == connections_.end()) continue;
      if (!it->second->readable()) drop(fds[i].fd);
    }
  }
}

}  // namespace tools::desktop
