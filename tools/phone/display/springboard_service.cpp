// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/display/springboard_service.hpp"

#include "connection/pelorus.hpp"
#include "core/pelorus_error.hpp"
#include "tools/phone/afc/rsd_checkin.hpp"

namespace tools::phone::display {

using xpc::expect_plist_keys;
using xpc::plist_text;
using xpc::Refused;

// The check-in has to finish before the first command is read. After it, one connection may ask
// any number of times, each request being answered before the next is read.
asio::awaitable<void> serveSpringBoard(pelorus::ReadWritePtr stream, Orientation orientation) {
  co_await afc::answer_strict_checkin(*stream, std::nullopt);
  for (;;) {
    pelorus::plist::Dictionary request;
    try {
      request = co_await afc::read_xml_frame(*stream);
    } catch (const pelorus::PelorusError& e) {
      // A socket error while waiting for a request is the normal end; other errors go on to
      // whoever spawned the service.
      if (e.kind() == pelorus::PelorusError::Kind::Socket) co_return;  // the Mac hung up
      throw;
    }
    expect_plist_keys(request, {"command"}, "");
    if (plist_text(request, "command", "") != "getInterfaceOrientation")
      throw Refused("command", "not \"getInterfaceOrientation\"");
    pelorus::plist::Dictionary reply;
    // Without an orientation the reply still goes out, as an empty dictionary, so the Mac is not
    // left waiting.
    if (const std::optional<std::uint64_t> way = orientation())
      reply.insert("interfaceOrientation", pelorus::plist::Value(*way));
    co_await pelorus::write_all_flush(*stream, pelorus::encode_plist_frame(reply));
  }
}

}  // namespace tools::phone::display
