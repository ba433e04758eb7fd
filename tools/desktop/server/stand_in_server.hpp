// The stand-in desktop served over a Unix socket.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/server/client_connection.hpp"
#include "desktop/server/stand_in.hpp"

namespace tools::desktop {

// Serves the stand-in desktop to the program's processes over a Unix socket:
// each connection is one process with its own table of element references
// and its own windows and hot keys, which go away when it disconnects. Only
// processes of the same user are served. One thread; requests are answered
// in order.
class StandInServer {
 public:
  // Listens at `path` (mode 0600); throws std::system_error when it cannot,
  // or when another server answers there already.
  StandInServer(StandIn& standIn, std::filesystem::path path);
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  // Serves until `stop` is set, applying the desktop's scheduled changes
  // about every 10 ms.
  void serve(const std::atomic<bool>& stop);

  const std::filesystem::path& path() const { return path_; }

  // A server answers at `path` already.
  static bool answering(const std::filesystem::path& path);

 private:
  void accept();
  void drop(int fd);

  StandIn& standIn_;
  std::filesystem::path path_;
  int listener_ = -1;
  std::map<int, std::unique_ptr<ClientConnection>> connections_;
};

}  // namespace tools::desktop
