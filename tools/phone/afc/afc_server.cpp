/*
 * Answers a client's AFC requests against a shared in-memory set of files and folders. serve reads
 * one packet at a time, records it in requests and writes back what answer returns before it reads
 * the next, so replies keep the order of the requests. answer lets replace and fail_with step in
 * before it carries out the operation. A file handle stands for a slot in open_ and positions_,
 * which grow together and belong to the server object, not to one call of serve.
 */
#include "tools/phone/afc/afc_server.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "connection/pelorus.hpp"
#include "tools/phone/afc/rsd_checkin.hpp"

namespace tools::phone::afc {

namespace plist = pelorus::plist;
using pelorus::append_le64;
using pelorus::as_text;
using pelorus::Bytes;
using pelorus::ByteView;
using pelorus::encode_plist_frame;
using pelorus::load_le64;
using pelorus::read_exact;
using pelorus::ReadWrite;
using pelorus::to_bytes;
using pelorus::write_all_flush;
using pelorus::services::afc::AfcOperation;

namespace {

constexpr std::uint64_t kReadOnly = 1;
constexpr std::uint64_t kWriteCreateTruncate = 3;
constexpr std::uint64_t kReadWriteCreateTruncate = 4;

}  // namespace

bool PhoneFiles::has_folder(const std::string& path) const {
  for (const auto& f : folders)
    if (f == path) return true;
  return false;
}

std::string PhoneFiles::parent(const std::string& path) const {
  const auto slash = path.rfind('/');
  // "/a/b/c" gives "/a/b". Both "c" and "/c" give an empty string, so FileOpen accepts such a name
  // only when folders holds an empty entry.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

Bytes AfcServer::request_frame(const char* request) {
  plist::Dictionary d;
  d.insert("Request", request);
  return encode_plist_frame(d);
}

asio::awaitable<void> AfcServer::answer_checkin(ReadWrite& stream) {
  // With no expected label, whatever text the client sends as its Label is accepted.
  co_await answer_strict_checkin(stream, std::nullopt);
}

asio::awaitable<void> AfcServer::serve(ReadWrite& stream, bool checkin) {
  if (checkin) co_await answer_checkin(stream);
  for (;;) {
    std::array<std::uint8_t, 40> header{};
    std::size_t got = 0;
    // read_some may return fewer than 40 bytes, so the header is gathered in steps. A read of zero
    // bytes means the client has gone and ends the session without an error.
    while (got < header.size()) {
      const std::size_t n = co_await stream.read_some(std::span(header).subspan(got));
      if (n == 0) co_return;
      got += n;
    }
    AfcRequest r;
    // Both lengths count from the start of the packet. With entire 64 and header_len 56, the
    // header payload is 56 - 40 = 16 bytes and the payload 64 - 56 = 8.
    const std::uint64_t entire = load_le64(header.data() + 8);
    const std::uint64_t header_len = load_le64(header.data() + 16);
    r.packet_num = load_le64(header.data() + 24);
    r.operation = load_le64(header.data() + 32);
    r.header_payload = co_await read_exact(stream, header_len - 40);
    const Bytes payload = co_await read_exact(stream, entire - header_len);
    r.payload_size = payload.size();
    // Recorded before it is answered, so requests that are replaced or made to fail are listed
    // too. Of the payload only the size is kept.
    requests.push_back(r);
    co_await write_all_flush(stream, answer(r, payload));
  }
}

Bytes AfcServer::packet(AfcOperation op, Bytes header_payload, Bytes payload) {
  return pelorus::services::afc::AfcPacket::request(op, 0, std::move(header_payload), std::move(payload)).serialize();
}
Bytes AfcServer::status(std::uint64_t code) {
  Bytes hp;
  append_le64(hp, code);
  return packet(AfcOperation::Status, hp);
}

Bytes AfcServer::answer(const AfcRequest& r, const Bytes& payload) {
  // replace is asked first and so wins over fail_with; when it gives nothing, the request goes on
  // as usual.
  if (replace)
    if (auto reply = replace(r)) return *reply;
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
      // Keys and values alternate, each ended by a zero byte: a 5-byte file starts with "st_size",
      // zero, "5", zero.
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
      // The header payload is 8 bytes of mode followed by the name, so the path taken above from
      // the whole payload does not apply here.
      const std::uint64_t mode = load_le64(r.header_payload.data());
      const std::string name(as_text(ByteView(r.header_payload).subspan(8)));
      if (!files_->has_folder(files_->parent(name))) return status(8);
      if (mode == kReadOnly && !files_->files.count(name)) return status(8);
      if (mode == kWriteCreateTruncate || mode == kReadWriteCreateTruncate) {
        files_->files[name].clear();
        files_->changed.push_back(name);
      }
      // Indexing creates an empty file when there is none; a read-only open has already been
      // turned away in that case.
      files_->files[name];
      open_.push_back(name);
      positions_.push_back(0);
      Bytes hp;
      // The slot was just added, so the first file opened gets 1 + 2 = 3, which open_fd turns back
      // into index 0.
      append_le64(hp, open_.size() + 2);
      return packet(AfcOperation::FileOpenRes, hp);
    }
    case 15: {  // Read: fd, count
      if (!open_fd(r)) return status(7);
      // The file is looked up by name at each request, so two handles on one file share its bytes
      // but keep their own positions.
      const Bytes& file = files_->files[open_[*open_fd(r)]];
      std::uint64_t& at = positions_[*open_fd(r)];
      // The count is cut to what is left: at 8 in a 10-byte file, asking for 5 gives 2. At or past
      // the end it is 0, and the client gets an empty Data reply.
      const std::uint64_t count =
          std::min<std::uint64_t>(load_le64(r.header_payload.data() + 8), at < file.size() ? file.size() - at : 0);
      Bytes data(file.begin() + std::ptrdiff_t(std::min<std::uint64_t>(at, file.size())),
                 file.begin() + std::ptrdiff_t(std::min<std::uint64_t>(at, file.size()) + count));
      at += count;
      return packet(AfcOperation::Data, {}, std::move(data));
    }
    case 16: {  // Write at the position
      if (!open_fd(r)) return status(7);
      Bytes& file = files_->files[open_[*open_fd(r)]];
      std::uint64_t& at = positions_[*open_fd(r)];
      // The file grows only when the write reaches past its end: 2 bytes at position 5 of a 3-byte
      // file make it 7 long, while 2 bytes at position 1 of a 10-byte file leave it at 10.
      if (file.size() < at + payload.size()) file.resize(at + payload.size());
      std::copy(payload.begin(), payload.end(), file.begin() + std::ptrdiff_t(at));
      at += payload.size();
      return status(0);
    }
    case 17: {  // FileSeek: fd, whence, offset
      if (!open_fd(r) || r.header_payload.size() < 24) return status(7);
      const std::uint64_t whence = load_le64(r.header_payload.data() + 8);
      const auto offset = static_cast<std::int64_t>(load_le64(r.header_payload.data() + 16));
      // Any whence other than 0 or 1 takes the file size as its base, and the next check then
      // refuses those above 2. For a 10-byte file, whence 2 with offset -4 gives 6, and -11 is
      // refused. A position past the end is allowed.
      const std::int64_t base = whence == 0   ? 0
                                : whence == 1 ? std::int64_t(positions_[*open_fd(r)])
                                              : std::int64_t(files_->files[open_[*open_fd(r)]].size());
      if (whence > 2 || base + offset < 0) return status(7);
      positions_[*open_fd(r)] = std::uint64_t(base + offset);
      return status(0);
    }
    case 18: {  // FileTell
      if (!open_fd(r)) return status(7);
      Bytes hp;
      append_le64(hp, positions_[*open_fd(r)]);
      return packet(AfcOperation::FileTellRes, hp);
    }
    case 20:  // FileClose
      // The slots stay as they are: erasing one would shift those behind it and change which file
      // their handles mean.
      return status(0);
    default:
      return status(34);
  }
}

std::optional<std::size_t> AfcServer::open_fd(const AfcRequest& r) const {
  if (r.header_payload.size() < 8) return std::nullopt;
  const std::uint64_t fd = load_le64(r.header_payload.data());
  // The test for less than 3 has to come first, because fd - 3 is unsigned and would wrap to a
  // huge number.
  if (fd < 3 || fd - 3 >= open_.size()) return std::nullopt;
  return std::size_t(fd - 3);
}

}  // namespace tools::phone::afc
