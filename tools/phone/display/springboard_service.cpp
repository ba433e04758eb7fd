// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/display/springboard_service.hpp"

#include <array>
#include <string>

#include "core/error.hpp"
#include "plist/codec.hpp"
#include "tools/phone/display/xpc_fields.hpp"

namespace valtric::phone_tool {

namespace {
// A request of this shim is a few dozen bytes; a larger frame is no request of it.
constexpr std::uint32_t kLargestFrame = 64 * 1024;

asio::awaitable<pelorus::plist::Dictionary> receive(pelorus::ReadWrite& stream) {
  std::array<std::uint8_t, 4> header{};
  co_await pelorus::read_exact_into(stream, header);
  const std::uint32_t length = pelorus::load_be32(header.data());
  if (length > kLargestFrame) throw MacMessageRefused("frame", "is " + std::to_string(length) + " bytes long");
  const pelorus::Bytes body = co_await pelorus::read_exact(stream, length);
  try {
    co_return pelorus::plist::dictionary_from_bytes(body);
  } catch (const std::exception&) {
    throw MacMessageRefused("message", "is not a property list dictionary");
  }
}

asio::awaitable<void> send(pelorus::ReadWrite& stream, const pelorus::plist::Dictionary& message) {
  const std::string xml = pelorus::plist::to_xml(message);
  pelorus::Bytes frame;
  pelorus::append_be32(frame, static_cast<std::uint32_t>(xml.size()));
  pelorus::append(frame, pelorus::to_bytes(xml));
  co_await pelorus::write_all_flush(stream, frame);
}

void expectKeys(const pelorus::plist::Dictionary& d, std::initializer_list<const char*> keys) {
  auto want = keys.begin();
  for (const auto& [key, value] : d) {
    if (want == keys.end()) throw MacMessageRefused(key, "is not expected");
    if (key != *want) throw MacMessageRefused(key, d.contains(*want) ? "is out of order" : "is not expected");
    ++want;
  }
  if (want != keys.end()) throw MacMessageRefused(*want, "is missing");
}

void expectText(const pelorus::plist::Dictionary& d, const char* key, const std::string& want) {
  const std::string* got = d.get_string(key);
  if (!got) throw MacMessageRefused(key, "is not a string");
  if (*got != want) throw MacMessageRefused(key, "is \"" + *got + "\", expected \"" + want + "\"");
}

void readCheckin(const pelorus::plist::Dictionary& request) {
  expectKeys(request, {"Label", "ProtocolVersion", "Request"});
  if (!request.get_string("Label")) throw MacMessageRefused("Label", "is not a string");
  expectText(request, "ProtocolVersion", "2");
  expectText(request, "Request", "RSDCheckin");
}
}  // namespace

asio::awaitable<void> serveSpringBoard(pelorus::ReadWritePtr stream, Orientation orientation) {
  readCheckin(co_await receive(*stream));
  // Bound first: g++ 12 miscompiles a braced temporary inside a co_await.
  for (const char* step : {"RSDCheckin", "StartService"}) {
    pelorus::plist::Dictionary answer;
    answer.insert("Request", pelorus::plist::Value(std::string(step)));
    co_await send(*stream, answer);
  }
  for (;;) {
    pelorus::plist::Dictionary request;
    try {
      request = co_await receive(*stream);
    } catch (const pelorus::PelorusError& e) {
      if (e.kind() == pelorus::PelorusError::Kind::Socket) co_return;  // the Mac hung up
      throw;
    }
    expectKeys(request, {"command"});
    expectText(request, "command", "getInterfaceOrientation");
    pelorus::plist::Dictionary reply;
    if (const std::optional<std::uint64_t> way = orientation())
      reply.insert("interfaceOrientation", pelorus::plist::Value(*way));
    co_await send(*stream, reply);
  }
}

}  // namespace valtric::phone_tool
