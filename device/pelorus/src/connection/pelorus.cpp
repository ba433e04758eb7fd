#include "connection/pelorus.hpp"

#include <array>

#include "connection/connection_error.hpp"
#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "plist/codec.hpp"

namespace pelorus {

namespace {

template <class T>
std::string serialise(const T& value) {
  try {
    return plist::to_xml(value);
  } catch (const plist::InvalidUtf8& e) {
    throw PelorusError(PelorusError::Kind::Utf8, e.what());
  } catch (const plist::Error& e) {
    throw PelorusError::plist(e.what());
  }
}

// Length, body, flush: two writes and one flush.
asio::awaitable<void> write_frame(ReadWrite& socket, const std::string& xml) {
  if (xml.size() > kMaxPlistFrame) throw PelorusError::plist("property list too large for one frame");
  std::array<std::uint8_t, 4> length{};
  store_be32(length.data(), static_cast<std::uint32_t>(xml.size()));
  co_await socket.write_all(length);
  co_await socket.write_all(as_bytes(xml));
  co_await socket.flush();
}

const std::string& request_of(const plist::Dictionary& reply, const char* missing) {
  const std::string* request = reply.get_string("Request");
  if (!request) throw PelorusError::unexpected_response(missing);
  return *request;
}

}  // namespace

Pelorus::Pelorus(ReadWritePtr socket, std::string label) : socket_(std::move(socket)), label_(std::move(label)) {}

ReadWritePtr Pelorus::get_socket() && { return std::move(socket_); }

ReadWritePtr Pelorus::take_socket() { return std::move(socket_); }

void Pelorus::set_socket(ReadWritePtr socket) { socket_ = std::move(socket); }

ReadWrite& Pelorus::stream() {
  if (!socket_) throw PelorusError(PelorusError::Kind::NoEstablishedConnection);
  return *socket_;
}

Bytes encode_plist_frame(const plist::Value& value) {
  std::string xml = serialise(value);
  if (xml.size() > kMaxPlistFrame) throw PelorusError::plist("property list too large for one frame");
  Bytes frame;
  frame.reserve(4 + xml.size());
  append_be32(frame, static_cast<std::uint32_t>(xml.size()));
  append(frame, as_bytes(xml));
  return frame;
}

asio::awaitable<void> Pelorus::send_plist(const plist::Value& value) {
  ReadWrite& socket = stream();
  if (log().should_log(spdlog::level::debug)) log().debug("Sending plist: {}", plist::render_for_log(value));
  std::string xml = serialise(value);
  co_await write_frame(socket, xml);
}

asio::awaitable<void> Pelorus::send_plist(const plist::Dictionary& dictionary) {
  ReadWrite& socket = stream();
  if (log().should_log(spdlog::level::debug)) log().debug("Sending plist: {}", plist::render_for_log(dictionary));
  std::string xml = serialise(dictionary);
  co_await write_frame(socket, xml);
}

asio::awaitable<plist::Dictionary> Pelorus::read_plist() {
  ReadWrite& socket = stream();
  log().debug("Reading response size");
  std::array<std::uint8_t, 4> header{};
  co_await read_exact_into(socket, header);
  std::uint32_t length = load_be32(header.data());
  if (length > kMaxPlistFrame)
    throw PelorusError::plist("frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                              std::to_string(kMaxPlistFrame));
  Bytes body = co_await read_exact(socket, length);
  plist::Dictionary reply;
  try {
    reply = plist::dictionary_from_bytes(body);
  } catch (const plist::Error& e) {
    throw PelorusError::plist(e.what());
  }
  if (log().should_log(spdlog::level::debug)) log().debug("Received plist: {}", plist::render_for_log(reply));
  raise_device_error(reply);
  co_return reply;
}

asio::awaitable<Bytes> Pelorus::read_raw(std::size_t n) {
  ReadWrite& socket = stream();
  co_return co_await read_exact(socket, n);
}

asio::awaitable<void> Pelorus::rsd_checkin() {
  plist::Dictionary request{{"Label", label_}, {"ProtocolVersion", "2"}, {"Request", "RSDCheckin"}};
  co_await send_plist(request);
  plist::Dictionary first = co_await read_plist();
  if (request_of(first, "missing Request field in RSDCheckin response") != "RSDCheckin")
    throw PelorusError::unexpected_response("RSDCheckin request field mismatch");
  plist::Dictionary second = co_await read_plist();
  if (request_of(second, "missing Request field in StartService response") != "StartService")
    throw PelorusError::unexpected_response("StartService request field mismatch");
}

std::string Pelorus::debug() const {
  std::string socket = socket_ ? "Some(" + socket_->debug() + ")" : std::string("None");
  std::string udid = udid_ ? "Some(" + debug_quote(*udid_) + ")" : std::string("None");
  return "Pelorus { socket: " + socket + ", label: " + debug_quote(label_) + ", udid: " + udid + " }";
}

}  // namespace pelorus
