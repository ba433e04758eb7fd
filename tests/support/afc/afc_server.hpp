// The phone's AFC service over an in-memory file system, for tests.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "connection/pelorus.hpp"
#include "core/read_write.hpp"
#include "services/afc/afc_packet.hpp"

namespace pelorus::afc_testing {

using services::afc::AfcOperation;

// What the phone holds: folders and files by full path, and every change made to them.
struct PhoneFiles {
  std::map<std::string, Bytes> files;
  std::vector<std::string> folders;
  // A file is noted here when it is opened, not at each write, so one upload in many chunks adds
  // its path once.
  std::vector<std::string> changed;  // every path made, written or removed, in order

  bool has_folder(const std::string& path) const {
    for (const auto& f : folders)
      if (f == path) return true;
    return false;
  }
  // Gives an empty string when the only slash comes first or there is none: "/a/b" gives "/a",
  // while "/b" gives "". A file at the top can thus be opened only if `folders` holds "".
  std::string parent(const std::string& path) const {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
};

// One request as it came off the wire, kept for a test to inspect. Of the payload only the size
// stays.
struct AfcRequest {
  std::uint64_t operation = 0;
  std::uint64_t packet_num = 0;
  Bytes header_payload;
  std::size_t payload_size = 0;
};

// Serves one AFC connection until the client goes away.
class AfcServer {
 public:
  explicit AfcServer(std::shared_ptr<PhoneFiles> files) : files_(std::move(files)) {}

  std::vector<AfcRequest> requests;
  // Status code to answer a request of this operation with instead of doing it.
  std::map<std::uint64_t, std::uint64_t> fail_with;

  static Bytes request_frame(const char* request) {
    plist::Dictionary d;
    d.insert("Request", request);
    return encode_plist_frame(d);
  }

  // The RSD check-in, answered as the phone does.
  static asio::awaitable<void> answer_checkin(ReadWrite& stream) {
    Bytes len = co_await read_exact(stream, 4);
    // The body's content doesn't matter, but it must be read in full, or its bytes would be taken
    // for the first AFC header.
    Bytes body = co_await read_exact(stream, load_be32(len.data()));
    (void)body;
    co_await write_all_flush(stream, request_frame("RSDCheckin"));
    co_await write_all_flush(stream, request_frame("StartService"));
  }

  // Handles one request at a time, in order of arrival. The server and `stream` must outlive the
  // coroutine, which holds only references to them.
  asio::awaitable<void> serve(ReadWrite& stream, bool checkin = true) {
    if (checkin) co_await answer_checkin(stream);
    for (;;) {
      std::array<std::uint8_t, 40> header{};
      std::size_t got = 0;
      // A read may bring fewer than 40 bytes, so they are gathered here. A stream that ends, even
      // inside a header, ends the serving quietly.
      while (got < header.size()) {
        const std::size_t n = co_await stream.read_some(std::span(header).subspan(got));
        if (n == 0) co_return;
        got += n;
      }
      AfcRequest r;
      const std::uint64_t entire = load_le64(header.data() + 8);
      const std::uint64_t header_len = load_le64(header.data() + 16);
      r.packet_num = load_le64(header.data() + 24);
      r.operation = load_le64(header.data() + 32);
      // Both lengths count from the start of the packet. With header_len 48 and entire 53, 8 bytes
      // of header payload and then 5 of payload follow.
      r.header_payload = co_await read_exact(stream, header_len - 40);
      const Bytes payload = co_await read_exact(stream, entire - header_len);
      r.payload_size = payload.size();
      requests.push_back(r);
      co_await write_all_flush(stream, answer(r, payload));
    }
  }

  static Bytes packet(AfcOperation op, Bytes header_payload, Bytes payload = {}) {
    return services::afc::AfcPacket::request(op, 0, std::move(header_payload), std::move(payload)).serialize();
  }
  static Bytes status(std::uint64_t code) {
    Bytes hp;
    append_le64(hp, code);
    return packet(AfcOperation::Status, hp);
  }

 private:
  Bytes answer(const AfcRequest& r, const Bytes& payload) {
    if (auto it = fail_with.find(r.operation); it != fail_with.end()) return status(it->second);
    const std::string path(as_text(r.header_payload));
    switch (r.operation) {
      case 9:  // MakeDir
        if (files_->has_folder(path) || files_->files.count(path)) return status(16);
        files_->folders.push_back(path);
        files_->changed.push_back(path);
        return status(0);
      case 34:  // RemovePathAndContents
        files_->changed.push_back(path);
        return status(0);
      case 10: {  // GetFileInfo
        std::string kv;
        // The NULs are added as characters, since a "\0" literal would append nothing.
        auto put = [&](const std::string& k, const std::string& v) { kv += k + '\0' + v + '\0'; };
        if (files_->has_folder(path)) {
          put("st_size", "64"), put("st_blocks", "0"), put("st_nlink", "2"), put("st_ifmt", "S_IFDIR");
        } else if (auto f = files_->files.find(path); f != files_->files.end()) {
          put("st_size", std::to_string(f->second.size())), put("st_blocks", "8"), put("st_nlink", "1");
          put("st_ifmt", "S_IFREG");
        } else {
          return status(8);
        }
        put("st_birthtime", "1700000000000000000"), put("st_mtime", "1700000001000000000");
        return packet(AfcOperation::Data, {}, to_bytes(kv));
      }
      case 13: {  // FileOpen
        // The path starts after eight bytes that are skipped here, so whatever they ask for,
        // opening creates the file or empties it.
        const std::string name(as_text(ByteView(r.header_payload).subspan(8)));
        if (!files_->has_folder(files_->parent(name))) return status(8);
        files_->files[name].clear();
        files_->changed.push_back(name);
        open_.push_back(name);
        Bytes hp;
        // Handles start at 3: the first open makes the size 1 and answers 3, which Write maps back
        // to open_[0].
        append_le64(hp, open_.size() + 2);
        return packet(AfcOperation::FileOpenRes, hp);
      }
      case 16: {  // Write
        const std::uint64_t fd = load_le64(r.header_payload.data());
        // The test against 3 comes first because fd is unsigned and fd - 3 would wrap round.
        if (fd < 3 || fd - 3 >= open_.size()) return status(7);
        append(files_->files[open_[fd - 3]], payload);
        return status(0);
      }
      // The name stays in `open_`, so handles aren't reused: after 3 is closed, the next open gets
      // 4.
      case 20:  // FileClose
        return status(0);
      default:
        return status(34);
    }
  }

  std::shared_ptr<PhoneFiles> files_;
  std::vector<std::string> open_;
};

}  // namespace pelorus::afc_testing
