#include <algorithm>
#include <stdexcept>

#include "core/busy_mark.hpp"
#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "services/afc/afc_client.hpp"

namespace pelorus::services::afc {
namespace {

constexpr const char* kSecondOperation = "an AFC file operation began while another is under way";

Bytes words(std::initializer_list<std::uint64_t> values) {
  Bytes out;
  for (std::uint64_t v : values) append_le64(out, v);
  return out;
}

}  // namespace

std::size_t chunk_number(std::size_t n, std::size_t chunk) {
  if (chunk == 0) throw std::invalid_argument("AFC chunk size must not be 0");
  return n / chunk + (n % chunk != 0);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      pending_seek_(other.pending_seek_),
      closed_(other.closed_),
      released_(std::exchange(other.released_, true)) {}

FileHandle::~FileHandle() { release(); }

void FileHandle::release() {
  if (released_) return;
  released_ = true;
  if (!closed_) pelorus::log().error("error: AFC file descriptor dropped without calling .close().await ({})", path_);
}

asio::awaitable<AfcPacket> FileHandle::send_packet(AfcOperation operation, Bytes header_payload, Bytes payload) {
  AfcClient::State* afc = client();
  if (!afc) throw PelorusError(PelorusError::Kind::NoEstablishedConnection);
  co_return co_await AfcClient::request_on(*afc, operation, std::move(header_payload), std::move(payload));
}

asio::awaitable<void> FileHandle::write_entire(ByteView bytes) { co_await write(bytes); }

asio::awaitable<void> FileHandle::close() {
  try {
    Bytes handle = words({fd_});
    co_await send_packet(AfcOperation::FileClose, std::move(handle), {});
    closed_ = true;
  } catch (...) {
    release();
    closed();
    throw;
  }
  release();
  closed();
}

asio::awaitable<std::size_t> FileHandle::read(std::span<std::uint8_t> buffer) {
  BusyMark busy(busy_, kSecondOperation);
  // Each chunk asks for its own share of the buffer; a short reply is kept and the next chunk asked
  // all the same, and only an empty one is the end of the file.
  std::size_t filled = 0;
  for (std::size_t offset = 0; offset < buffer.size();) {
    const std::size_t asked = std::min(kFileChunk, buffer.size() - offset);
    offset += asked;
    Bytes request = words({fd_, asked});
    const AfcPacket reply = co_await send_packet(AfcOperation::Read, std::move(request), {});
    // The device never sends more than it was asked for; a reply that does is refused, not cut.
    if (reply.payload.size() > asked)
      throw PelorusError::unexpected_response("AFC read reply carried " + std::to_string(reply.payload.size()) +
                                              " bytes for " + std::to_string(asked) + " asked");
    if (reply.payload.empty()) break;
    std::copy(reply.payload.begin(), reply.payload.end(), buffer.begin() + static_cast<std::ptrdiff_t>(filled));
    filled += reply.payload.size();
  }
  co_return filled;
}

asio::awaitable<std::size_t> FileHandle::write(ByteView data) {
  BusyMark busy(busy_, kSecondOperation);
  for (std::size_t start = 0; start < data.size(); start += kFileChunk) {
    const auto piece = data.subspan(start, std::min(kFileChunk, data.size() - start));
    Bytes handle = words({fd_});
    co_await send_packet(AfcOperation::Write, std::move(handle), Bytes(piece.begin(), piece.end()));
  }
  co_return data.size();
}

void FileHandle::start_seek(SeekFrom position) { pending_seek_ = position; }

asio::awaitable<std::uint64_t> FileHandle::complete_seek() {
  BusyMark busy(busy_, kSecondOperation);
  if (!pending_seek_) co_return 0;
  const SeekFrom seek = *std::exchange(pending_seek_, std::nullopt);
  // The offset goes as its two's-complement bit pattern.
  Bytes where = words({fd_, static_cast<std::uint64_t>(seek.whence), static_cast<std::uint64_t>(seek.offset)});
  co_await send_packet(AfcOperation::FileSeek, std::move(where), {});
  Bytes handle = words({fd_});
  const AfcPacket tell = co_await send_packet(AfcOperation::FileTell, std::move(handle), {});
  if (tell.header_payload.size() < 8)
    throw PelorusError::unexpected_response("AFC FileTell response missing position bytes");
  co_return load_le64(tell.header_payload.data());
}

FileDescriptor::FileDescriptor(AfcClient& client, std::string path, std::uint64_t fd)
    : FileHandle(std::move(path), fd) {
  if (client.state_ && client.state_->lent) {
    mark_closed();  // it never held the file: nothing to report when it goes
    throw PelorusError::internal_error("the AFC client is lent to an open file already");
  }
  lent_ = client.state_;
  if (lent_) lent_->lent = true;
}

void FileDescriptor::give_back() {
  if (lent_) lent_->lent = false;
  lent_.reset();
}

std::string FileHandle::debug(const char* name) const {
  const AfcClient::State* afc = client();
  return std::string(name) + " { client: " + (afc ? afc->debug() : std::string("None")) +
         ", fd: " + std::to_string(fd_) + ", path: " + debug_quote(path_) + " }";
}

AfcClient OwnedFileDescriptor::get_inner_afc() && {
  mark_closed();
  return std::exchange(client_, AfcClient());
}

}  // namespace pelorus::services::afc
