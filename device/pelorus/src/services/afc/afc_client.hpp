// The AFC file-service client: packets out and in, and the file operations the program uses.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "connection/pelorus.hpp"
#include "core/read_write.hpp"
#include "services/afc/afc_packet.hpp"

namespace pelorus::services::afc {

// Sockets take a request in pieces of this size; file contents go in Write requests of kWriteChunk.
inline constexpr std::size_t kSocketChunk = 0x10000;
inline constexpr std::size_t kWriteChunk = 0x100000;
inline constexpr std::uint64_t kModeWriteCreateTruncate = 3;

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

struct FileInfo {
  std::uint64_t size = 0;
  std::uint64_t blocks = 0;
  TimePoint creation;
  TimePoint modified;
  std::string st_nlink;
  std::string st_ifmt;
  std::optional<std::string> st_link_target;
};

class FileDescriptor;

// One request at a time: each operation sends and waits for its reply.
class AfcClient {
 public:
  static constexpr std::string_view kRsdServiceName = "com.apple.afc.shim.remote";

  // A client without a connection: every operation fails with NoEstablishedConnection.
  AfcClient() : connection_(ReadWritePtr(), "") {}
  explicit AfcClient(Pelorus connection) : connection_(std::move(connection)) {}
  // A service connection with an empty label on the stream, checked in with RSD.
  static asio::awaitable<AfcClient> from_stream(ReadWritePtr stream);

  asio::awaitable<void> send(const AfcPacket& packet);
  // One reply, with its status checked.
  asio::awaitable<AfcPacket> read();

  asio::awaitable<void> mk_dir(std::string_view path);
  asio::awaitable<void> remove_all(std::string_view path);
  asio::awaitable<FileInfo> get_file_info(std::string_view path);
  // The descriptor borrows this client until it is closed or dropped.
  asio::awaitable<FileDescriptor> open(std::string_view path, std::uint64_t mode);

  static std::map<std::string, std::string> parse_kv_payload(ByteView bytes);

  std::uint64_t package_number() const { return package_number_; }
  Pelorus& connection() { return connection_; }

  // Builds a packet with the next packet number, sends it and reads the reply.
  asio::awaitable<AfcPacket> request(AfcOperation operation, Bytes header_payload, Bytes payload);

 private:
  Pelorus connection_;
  std::uint64_t package_number_ = 0;
};

// An open remote file. Close it with close(); one released unclosed is reported in the log.
class FileDescriptor {
 public:
  // A released descriptor that refers to no file.
  FileDescriptor() : released_(true) {}
  FileDescriptor(AfcClient& client, std::string path, std::uint64_t fd)
      : client_(&client), path_(std::move(path)), fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  ~FileDescriptor();

  std::uint64_t fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // The whole buffer, in Write requests of at most kWriteChunk bytes, each answered before the next.
  asio::awaitable<void> write_entire(ByteView bytes);
  // FileClose; the descriptor is released afterwards whatever the outcome.
  asio::awaitable<void> close();
  asio::awaitable<AfcPacket> send_packet(AfcOperation operation, Bytes header_payload, Bytes payload);

 private:
  void release();

  AfcClient* client_ = nullptr;
  std::string path_;
  std::uint64_t fd_ = 0;
  bool closed_ = false;
  bool released_ = false;
};

}  // namespace pelorus::services::afc
