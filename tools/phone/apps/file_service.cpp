// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/apps/file_service.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/afc/afc_packet.hpp"
#include "tools/phone/afc/rsd_checkin.hpp"

namespace tools::phone::apps {

namespace {
using pelorus::Bytes;
using pelorus::services::afc::AfcOperation;
using xpc::Refused;

constexpr std::uint64_t kSuccess = 0;
// 1 MiB, the most one Read gives back, whatever length the request names.
constexpr std::size_t kMaxRead = 1 << 20;

// Replies carry the number of the request they answer. Fixed-size results (a status code, a
// handle) travel in the header payload, while listings, attributes and file bytes travel in the
// payload, which is empty unless given.
Bytes packet(AfcOperation operation, std::uint64_t number, Bytes headerPayload, Bytes payload = {}) {
  return pelorus::services::afc::AfcPacket::request(operation, number, std::move(headerPayload), std::move(payload))
      .serialize();
}

Bytes status(std::uint64_t number, std::uint64_t code) {
  Bytes code_bytes;
  pelorus::append_le64(code_bytes, code);
  return packet(AfcOperation::Status, number, code_bytes);
}

// The header payload's text (a path), refused when it holds a zero byte.
std::string pathOf(pelorus::ByteView bytes, const std::string& operation) {
  if (bytes.empty()) throw MediaError(MediaFolder::kInvalidArg, operation + ": the path is empty");
  return std::string(bytes.begin(), bytes.end());
}

// Reads the 64-bit little-endian number at byte offset `at`. With 8 bytes of header payload,
// offset 0 works, but offset 8 needs 16 bytes and is refused with the field's name.
std::uint64_t word(const Bytes& headerPayload, std::size_t at, const std::string& field) {
  if (headerPayload.size() < at + 8) throw MediaError(MediaFolder::kInvalidArg, field + " is missing");
  return pelorus::load_le64(headerPayload.data() + at);
}
}  // namespace

// Holds what lasts for one connection: the files it has opened and the handles given out for them.
// serve() checks the framing and passes each whole request to answer(), which turns it into
// exactly one reply packet. A handle from one connection means nothing on another, because each
// has its own table and counts from 1.
class FileService::Connection {
 public:
  Connection(MediaFolder& media, const Log& log) : media_(media), log_(log) {}

  // A MediaError from any operation becomes a status reply with that error's code, so a wrong
  // request leaves the connection open. Exceptions of other types pass through and end serve().
  Bytes answer(const Request& r) {
    const auto operation = static_cast<AfcOperation>(r.operation);
    const std::string name = pelorus::services::afc::operation_name(operation);
    try {
      return perform(r, operation, name);
    } catch (const MediaError& e) {
      log_("AFC " + name + " refused: " + e.what());
      return status(r.packetNum, e.status());
    }
  }

 private:
  Bytes perform(const Request& r, AfcOperation operation, const std::string& name) {
    switch (operation) {
      case AfcOperation::MakeDir:
        media_.makeFolder(pathOf(r.headerPayload, name));
        return status(r.packetNum, kSuccess);
      case AfcOperation::RemovePathAndContents:
        media_.removeAll(pathOf(r.headerPayload, name));
        return status(r.packetNum, kSuccess);
      case AfcOperation::RemovePath:
        media_.remove(pathOf(r.headerPayload, name));
        return status(r.packetNum, kSuccess);
      case AfcOperation::GetFileInfo:
        return packet(AfcOperation::Data, r.packetNum, {}, attributes(pathOf(r.headerPayload, name)));
      case AfcOperation::ReadDir: {
        std::string names;
        // Each name is followed by a zero byte, the last one too: "a" and "b" become four bytes.
        // An empty folder gives an empty payload.
        for (const std::string& entry : media_.list(pathOf(r.headerPayload, name))) names += entry + '\0';
        return packet(AfcOperation::Data, r.packetNum, {}, pelorus::to_bytes(names));
      }
      case AfcOperation::FileOpen:
        return open(r);
      case AfcOperation::Write:
        return write(r);
      case AfcOperation::Read:
        return read(r);
      case AfcOperation::FileClose:
        // erase() counts the entries it removed, so 0 means the handle was never given out or was
        // closed already. Removing the entry also destroys the descriptor's owner.
        if (!files_.erase(word(r.headerPayload, 0, "FileClose's handle")))
          throw MediaError(MediaFolder::kInvalidArg, "FileClose: no such handle");
        return status(r.packetNum, kSuccess);
      // Operations without a case get a status reply and a log line, not an exception, so the Mac
      // can go on with its next packet.
      default:
        log_("AFC " + name + " is not served here");
        return status(r.packetNum, kOpNotSupported);
    }
  }

  Bytes attributes(const std::string& path) {
    const MediaFolder::Info info = media_.info(path);
    std::string kv;
    // Key and value each end with a zero byte, so "st_nlink" with "1" takes 9 + 2 = 11 bytes.
    // Numbers are sent as decimal text.
    const auto put = [&kv](const std::string& key, const std::string& value) { kv += key + '\0' + value + '\0'; };
    put("st_size", std::to_string(info.size));
    put("st_blocks", std::to_string(info.blocks));
    put("st_nlink", std::to_string(info.links));
    put("st_ifmt", info.kind);
    put("st_mtime", std::to_string(info.modifiedNs));
    put("st_birthtime", std::to_string(info.bornNs));
    return pelorus::to_bytes(kv);
  }

  Bytes open(const Request& r) {
    // The mode fills the first 8 bytes and the path the rest. Reading the mode first also makes
    // subspan(8) valid, since word() has then thrown for anything shorter.
    const std::uint64_t mode = word(r.headerPayload, 0, "FileOpen's mode");
    const std::string path = pathOf(pelorus::ByteView(r.headerPayload).subspan(8), "FileOpen");
    UniqueFd fd = media_.open(path, mode);
    // The file is opened before a number is taken, so a failed open uses up no handle. Numbers
    // only go up, so a closed handle doesn't come to mean another file.
    const std::uint64_t handle = nextHandle_++;
    files_.emplace(handle, std::move(fd));
    Bytes reply;
    pelorus::append_le64(reply, handle);
    return packet(AfcOperation::FileOpenRes, r.packetNum, reply);
  }

  // Finds the descriptor for the handle in the first 8 bytes. The table still owns it, so callers
  // must not close it.
  int handle(const Request& r, const char* operation) {
    const auto found = files_.find(word(r.headerPayload, 0, std::string(operation) + "'s handle"));
    if (found == files_.end()) throw MediaError(MediaFolder::kInvalidArg, std::string(operation) + ": no such handle");
    return found->second.get();
  }

  Bytes write(const Request& r) {
    const int fd = handle(r, "Write");
    // ::write may take fewer bytes than offered, so the loop goes on from `done`. An empty payload
    // skips the loop and succeeds once the handle is known. If a later round fails, the bytes of
    // the earlier rounds stay in the file.
    for (std::size_t done = 0; done < r.payload.size();) {
      const ssize_t n = ::write(fd, r.payload.data() + done, r.payload.size() - done);
      // A signal interrupted the call before anything was written, so the same bytes are offered
      // again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw MediaError(errno == ENOSPC ? MediaFolder::kNoSpaceLeft : kWriteError, std::strerror(errno));
      done += std::size_t(n);
    }
    return status(r.packetNum, kSuccess);
  }

  Bytes read(const Request& r) {
    const int fd = handle(r, "Read");
    // The length follows the handle, at offset 8. It is capped before the buffer is made, so a
    // request for 5 MiB allocates and returns at most 1 MiB.
    const std::uint64_t wanted = std::min<std::uint64_t>(word(r.headerPayload, 8, "Read's length"), kMaxRead);
    Bytes data(wanted);
    ssize_t n;
    do n = ::read(fd, data.data(), data.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) throw MediaError(kReadError, std::strerror(errno));
    // Cuts the buffer to what was read. At the end of the file n is 0, and the reply is a Data
    // packet with no bytes.
    data.resize(std::size_t(n));
    return packet(AfcOperation::Data, r.packetNum, {}, std::move(data));
  }

  static constexpr std::uint64_t kReadError = 4;
  static constexpr std::uint64_t kWriteError = 5;
  static constexpr std::uint64_t kOpNotSupported = 15;

  MediaFolder& media_;
  // A reference into the FileService, which therefore has to outlive every connection it serves.
  const Log& log_;
  std::map<std::uint64_t, UniqueFd> files_;
  std::uint64_t nextHandle_ = 1;
};

// The check-in comes first, then one packet at a time: the reply is written before the next header
// is read. A Refused thrown here isn't caught, and that is what ends the connection on broken
// framing.
asio::awaitable<void> FileService::serve(pelorus::ReadWritePtr stream) {
  co_await afc::answer_strict_checkin(*stream, std::string());
  Connection connection(*media_, log_);
  // `expected` counts every packet answered, including those answered with an error status.
  for (std::uint64_t expected = 0;; ++expected) {
    std::array<std::uint8_t, pelorus::services::afc::kHeaderLen> header{};
    std::size_t got = 0;
    // read_some may give only part of the header, so it is called until all 40 bytes are there.
    while (got < header.size()) {
      const std::size_t n = co_await stream->read_some(std::span(header).subspan(got));
      if (n == 0) co_return;  // the Mac is done
      got += n;
    }
    Request r;
    if (!std::equal(header.begin(), header.begin() + 8, pelorus::services::afc::kMagic.begin()))
      throw Refused("AFC magic", "not \"CFA6LPAA\"");
    const std::uint64_t entire = pelorus::load_le64(header.data() + 8);
    const std::uint64_t headerLength = pelorus::load_le64(header.data() + 16);
    r.packetNum = pelorus::load_le64(header.data() + 24);
    r.operation = pelorus::load_le64(header.data() + 32);
    // The lower bound is tested first because the lengths are unsigned: 39 - 40 would wrap to a
    // huge number. Both length fields include the 40-byte header.
    if (headerLength < header.size() || headerLength - header.size() > pelorus::services::afc::kMaxHeaderPayload)
      throw Refused("AFC header_payload_len", "outside 40 to 40 + 64 KiB");
    // Checked before the payload is read, so a false length can't make the phone wait for, or make
    // room for, more than 16 MiB.
    if (entire < headerLength || entire - headerLength > pelorus::services::afc::kMaxPayload)
      throw Refused("AFC entire_len", "outside header_payload_len to header_payload_len + 16 MiB");
    if (r.packetNum != expected) throw Refused("AFC packet_num", "not " + std::to_string(expected));
    r.headerPayload = co_await pelorus::read_exact(*stream, headerLength - header.size());
    r.payload = co_await pelorus::read_exact(*stream, entire - headerLength);
    co_await pelorus::write_all_flush(*stream, connection.answer(r));
  }
}

}  // namespace tools::phone::apps
