// The AFC file-service client: packets out and in, and the file operations the program uses.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "connection/pelorus.hpp"
#include "core/read_write.hpp"
#include "services/afc/afc_packet.hpp"

namespace pelorus::services::afc {

// Sockets take a request in pieces of this size; file contents go in Read and Write requests of
// at most kFileChunk bytes.
inline constexpr std::size_t kSocketChunk = 0x10000;
inline constexpr std::size_t kFileChunk = 0x100000;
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
class OwnedFileDescriptor;

// One request at a time: each operation sends and waits for its reply. A FileDescriptor borrows
// the client: while it is open the file is the client's one user, and the client's own operations
// fail with an internal error.
class AfcClient {
 public:
  static constexpr std::string_view kRsdServiceName = "com.apple.afc.shim.remote";

  // A client without a connection: every operation fails with NoEstablishedConnection.
  AfcClient() : AfcClient(Pelorus(ReadWritePtr(), "")) {}
  explicit AfcClient(Pelorus connection) : state_(std::make_shared<State>(std::move(connection))) {}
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

  std::uint64_t package_number() const { return state_ ? state_->package_number : 0; }
  Pelorus& connection() { return state().connection; }
  // NoEstablishedConnection once moved from.
  const Pelorus& connection() const;
  // Whether an open FileDescriptor borrows the client.
  bool lent() const { return state_ && state_->lent; }
  // "AfcClient { pelorus: Pelorus { .. }, package_number: 3 }".
  std::string debug() const;

  // Builds a packet with the next packet number, sends it and reads the reply.
  asio::awaitable<AfcPacket> request(AfcOperation operation, Bytes header_payload, Bytes payload);

 private:
  friend class FileHandle;
  friend class FileDescriptor;
  friend class OwnedFileDescriptor;

  // What the client and a descriptor that borrows it share: the connection and its packet count.
  struct State {
    explicit State(Pelorus c) : connection(std::move(c)) {}
    std::string debug() const;

    Pelorus connection;
    std::uint64_t package_number = 0;
    bool lent = false;
  };

  // The state for the client's own operations: NoEstablishedConnection once moved from, an
  // internal error while a descriptor borrows it.
  State& state();
  static asio::awaitable<void> send_on(State& state, const AfcPacket& packet);
  static asio::awaitable<AfcPacket> read_on(State& state);
  static asio::awaitable<AfcPacket> request_on(State& state, AfcOperation operation, Bytes header_payload,
                                               Bytes payload);

  std::shared_ptr<State> state_;
};

// Where a seek goes: from the start, from the current position or from the end.
struct SeekFrom {
  enum class Whence : std::uint64_t { Start = 0, Current = 1, End = 2 };
  Whence whence = Whence::Start;
  std::int64_t offset = 0;
};

// How many chunks of `chunk` bytes carry n bytes; a chunk of 0 bytes is a usage error.
std::size_t chunk_number(std::size_t n, std::size_t chunk);

// An open remote file and its byte stream. Driven by one task at a time: each operation is one
// request and its reply before the next. Close it with close(); one released unclosed is reported
// in the log.
class FileHandle {
 public:
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  virtual ~FileHandle();

  std::uint64_t fd() const { return fd_; }
  std::uint64_t as_raw_fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // The whole buffer, in Write requests of at most kFileChunk bytes, each answered before the next.
  asio::awaitable<void> write_entire(ByteView bytes);
  // FileClose; the descriptor is released afterwards whatever the outcome.
  asio::awaitable<void> close();
  asio::awaitable<AfcPacket> send_packet(AfcOperation operation, Bytes header_payload, Bytes payload);

  // Fills the buffer from the file position, in chunks; fewer bytes at the end of the file, 0 for
  // an empty buffer (nothing is sent). A reply with more bytes than were asked for is refused.
  asio::awaitable<std::size_t> read(std::span<std::uint8_t> buffer);
  // Writes all of `data` at the file position, in chunks; gives its length.
  asio::awaitable<std::size_t> write(ByteView data);
  // Sets the seek that complete_seek makes, in place of any seek started before.
  void start_seek(SeekFrom position);
  // Makes the started seek and gives the new position; 0 when none was started (nothing is sent).
  asio::awaitable<std::uint64_t> complete_seek();
  // Nothing to push out or close: closing is close().
  asio::awaitable<void> flush() { co_return; }
  asio::awaitable<void> shutdown() { co_return; }

  // "<name> { client: AfcClient { .. }, fd: 3, path: \"...\" }".
  std::string debug(const char* name) const;

 protected:
  FileHandle(std::string path, std::uint64_t fd) : path_(std::move(path)), fd_(fd) {}
  // A released handle that refers to no file.
  FileHandle() : released_(true) {}
  FileHandle(FileHandle&& other) noexcept;
  // The client's shared state the requests go through; null when there is none.
  virtual AfcClient::State* client() = 0;
  virtual const AfcClient::State* client() const = 0;
  // Called once the file is closed: a borrowed client is given back.
  virtual void closed() {}
  void mark_closed() { closed_ = true; }

 private:
  void release();

  std::string path_;
  std::uint64_t fd_ = 0;
  std::optional<SeekFrom> pending_seek_;
  // One operation at a time: a second one begun while one is under way is a usage error.
  bool busy_ = false;
  bool closed_ = false;
  bool released_ = false;
};

// A handle that borrows its client until it is closed or released: meanwhile the client's own
// operations fail, and a second borrow is refused.
class FileDescriptor final : public FileHandle {
 public:
  FileDescriptor() = default;
  // Throws an internal error when another descriptor borrows the client already.
  FileDescriptor(AfcClient& client, std::string path, std::uint64_t fd);
  FileDescriptor(FileDescriptor&& other) noexcept = default;
  ~FileDescriptor() override { give_back(); }

  std::string debug() const { return FileHandle::debug("InnerFileDescriptor"); }

 private:
  AfcClient::State* client() override { return lent_.get(); }
  const AfcClient::State* client() const override { return lent_.get(); }
  void closed() override { give_back(); }
  void give_back();

  std::shared_ptr<AfcClient::State> lent_;
};

// A handle that owns its client and can give it back.
class OwnedFileDescriptor final : public FileHandle {
 public:
  OwnedFileDescriptor() = default;
  OwnedFileDescriptor(AfcClient client, std::uint64_t fd, std::string path)
      : FileHandle(std::move(path), fd), client_(std::move(client)) {}
  OwnedFileDescriptor(OwnedFileDescriptor&& other) noexcept
      : FileHandle(std::move(other)), client_(std::move(other.client_)) {}

  // Closes the handle without a request and gives its client back; a client that carries nothing
  // stays in its place.
  AfcClient get_inner_afc() &&;
  std::string debug() const { return FileHandle::debug("OwnedInnerFileDescriptor"); }

 private:
  AfcClient::State* client() override { return client_.state_.get(); }
  const AfcClient::State* client() const override { return client_.state_.get(); }
  AfcClient client_;
};

}  // namespace pelorus::services::afc
