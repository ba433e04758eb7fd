#include "services/afc/afc_client.hpp"

#include <charconv>
#include <limits>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "core/utf8.hpp"
#include "rsd/rsd_service.hpp"
#include "services/afc/afc_error.hpp"

namespace pelorus::services::afc {
namespace {

Bytes path_bytes(std::string_view path) { return to_bytes(path); }

Bytes fd_bytes(std::uint64_t fd) {
  Bytes out;
  append_le64(out, fd);
  return out;
}

std::optional<std::uint64_t> parse_decimal(const std::string& text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::string map_debug(const std::map<std::string, std::string>& kvs) {
  std::string s = "{";
  bool first = true;
  for (const auto& [k, v] : kvs) {
    if (!first) s += ", ";
    first = false;
    s += debug_quote(k) + ": " + debug_quote(v);
  }
  return s + "}";
}

}  // namespace

asio::awaitable<AfcClient> AfcClient::from_stream(ReadWritePtr stream) {
  co_return AfcClient(co_await rsd::open_rsd_shim(std::move(stream)));
}

AfcClient::State& AfcClient::state() {
  if (!state_) throw PelorusError(PelorusError::Kind::NoEstablishedConnection);
  if (state_->lent) throw PelorusError::internal_error("the AFC client is lent to an open file");
  return *state_;
}

const Pelorus& AfcClient::connection() const {
  if (!state_) throw PelorusError(PelorusError::Kind::NoEstablishedConnection);
  return state_->connection;
}

asio::awaitable<void> AfcClient::send(const AfcPacket& packet) { co_await send_on(state(), packet); }

asio::awaitable<AfcPacket> AfcClient::read() { co_return co_await read_on(state()); }

asio::awaitable<AfcPacket> AfcClient::request(AfcOperation operation, Bytes header_payload, Bytes payload) {
  co_return co_await request_on(state(), operation, std::move(header_payload), std::move(payload));
}

asio::awaitable<void> AfcClient::send_on(State& state, const AfcPacket& packet) {
  const Bytes bytes = packet.serialize();
  ReadWrite& socket = state.connection.stream();
  const std::size_t pieces = (bytes.size() + kSocketChunk - 1) / kSocketChunk;
  auto& log = pelorus::log();
  for (std::size_t i = 0; i < pieces; ++i) {
    log.trace("Writing {}/{}", i, pieces - 1);
    const std::size_t start = i * kSocketChunk;
    co_await socket.write_all(ByteView(bytes).subspan(start, std::min(kSocketChunk, bytes.size() - start)));
  }
  co_await socket.flush();
}

asio::awaitable<AfcPacket> AfcClient::read_on(State& state) {
  auto& log = pelorus::log();
  Pelorus& connection = state.connection;
  const Bytes raw = co_await connection.read_raw(kHeaderLen);
  AfcPacket packet;
  packet.header = parse_header(raw);
  log.debug("afc header: {}", packet.header.debug());
  packet.header_payload = co_await connection.read_raw(packet.header.header_payload_len - kHeaderLen);
  if (packet.header.entire_len != packet.header.header_payload_len)
    packet.payload = co_await connection.read_raw(packet.header.entire_len - packet.header.header_payload_len);
  if (log.should_log(spdlog::level::debug)) log.debug("Recv afc: {}", packet.debug());
  if (packet.header.operation == AfcOperation::Status) {
    if (packet.header_payload.size() < 8) {
      log.error("AFC returned error opcode, but not a code");
      throw PelorusError::unexpected_response("AFC error status response too short for error code");
    }
    const std::uint64_t code = load_le64(packet.header_payload.data());
    if (code != AfcError::Success) {
      const auto known = AfcError::from_code(code);
      throw afc_error(known ? *known : AfcError::UnknownError);
    }
  }
  co_return packet;
}

asio::awaitable<AfcPacket> AfcClient::request_on(State& state, AfcOperation operation, Bytes header_payload,
                                                 Bytes payload) {
  const AfcPacket packet =
      AfcPacket::request(operation, state.package_number++, std::move(header_payload), std::move(payload));
  co_await send_on(state, packet);
  co_return co_await read_on(state);
}

asio::awaitable<void> AfcClient::mk_dir(std::string_view path) {
  co_await request(AfcOperation::MakeDir, path_bytes(path), {});
}

asio::awaitable<void> AfcClient::remove_all(std::string_view path) {
  co_await request(AfcOperation::RemovePathAndContents, path_bytes(path), {});
}

asio::awaitable<FileInfo> AfcClient::get_file_info(std::string_view path) {
  const AfcPacket reply = co_await request(AfcOperation::GetFileInfo, path_bytes(path), {});
  auto kvs = parse_kv_payload(reply.payload);
  auto take = [&](const char* key) -> std::optional<std::string> {
    auto it = kvs.find(key);
    if (it == kvs.end()) return std::nullopt;
    std::string v = std::move(it->second);
    kvs.erase(it);
    return v;
  };
  auto number = [&](const char* key) {
    const auto text = take(key);
    const auto v = text ? parse_decimal(*text) : std::nullopt;
    if (!v) throw afc_error(AfcError::MissingAttribute);
    return *v;
  };
  auto time = [&](const char* key) {
    const std::uint64_t ns = number(key);
    if (ns > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw afc_error(AfcError::MissingAttribute);
    return TimePoint(std::chrono::nanoseconds(static_cast<std::int64_t>(ns)));
  };
  auto text = [&](const char* key) {
    auto v = take(key);
    if (!v) throw afc_error(AfcError::MissingAttribute);
    return std::move(*v);
  };
  FileInfo info;
  info.size = number("st_size");
  info.blocks = number("st_blocks");
  info.creation = time("st_birthtime");
  info.modified = time("st_mtime");
  info.st_nlink = text("st_nlink");
  info.st_ifmt = text("st_ifmt");
  info.st_link_target = take("st_link_target");
  if (!kvs.empty()) pelorus::log().warn("File info kvs not empty: {}", map_debug(kvs));
  co_return info;
}

asio::awaitable<FileDescriptor> AfcClient::open(std::string_view path, std::uint64_t mode) {
  Bytes header = fd_bytes(mode);
  append(header, as_bytes(path));
  const AfcPacket reply = co_await request(AfcOperation::FileOpen, std::move(header), {});
  if (reply.header_payload.size() < 8) {
    pelorus::log().warn("Header payload fd is less than 8 bytes");
    throw PelorusError::unexpected_response("AFC FileOpen response header payload too short for fd");
  }
  co_return FileDescriptor(*this, std::string(path), load_le64(reply.header_payload.data()));
}

std::string AfcClient::State::debug() const {
  return "AfcClient { pelorus: " + connection.debug() + ", package_number: " + std::to_string(package_number) + " }";
}

std::string AfcClient::debug() const { return state_ ? state_->debug() : std::string("AfcClient { None }"); }

std::map<std::string, std::string> AfcClient::parse_kv_payload(ByteView bytes) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == 0) {
      if (i > start) pieces.push_back(lossy_utf8(bytes.subspan(start, i - start)));
      start = i + 1;
    }
  }
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) out[pieces[i]] = std::move(pieces[i + 1]);
  return out;
}

}  // namespace pelorus::services::afc
