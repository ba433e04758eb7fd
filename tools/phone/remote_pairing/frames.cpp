/*
 * Frames a JSON message as the nine letters RPPairing, a two-byte length with the high byte first,
 * and the body, and reads such frames back.
 */
#include "tools/phone/remote_pairing/frames.hpp"

#include <stdexcept>

namespace tools::phone::remote_pairing {

using pelorus::Bytes;
using pelorus::read_exact;
using pelorus::ReadWrite;

Bytes frame_bytes(const std::string& body) {
  Bytes out{'R', 'P', 'P', 'a', 'i', 'r', 'i', 'n', 'g'};
  // A body of 300 bytes gives 01 2C. Two bytes can state at most 65535, which bounds the body.
  out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

asio::awaitable<void> write_frame(ReadWrite& stream, const nlohmann::json& message) {
  co_await stream.write_all(frame_bytes(message.dump()));
}

asio::awaitable<std::string> read_frame_text(ReadWrite& stream) {
  // Nine bytes of magic and two of length; the body cannot be read before its length is known.
  Bytes head = co_await read_exact(stream, 11);
  if (std::string(head.begin(), head.begin() + 9) != "RPPairing") throw std::runtime_error("bad RPPairing magic");
  std::size_t n = (std::size_t{head[9]} << 8) | head[10];
  Bytes body = co_await read_exact(stream, n);
  co_return std::string(body.begin(), body.end());
}

asio::awaitable<nlohmann::json> read_frame(ReadWrite& stream) {
  // Text that is not JSON throws the parser's own error.
  co_return nlohmann::json::parse(co_await read_frame_text(stream));
}

nlohmann::json plain_message(nlohmann::json payload, const char* origin, std::uint64_t sequence) {
  return {
      {"message", {{"plain", {{"_0", std::move(payload)}}}}}, {"originatedBy", origin}, {"sequenceNumber", sequence}};
}

}  // namespace tools::phone::remote_pairing
