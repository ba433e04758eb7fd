// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/display/springboard_service.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <optional>

#include "connection/pelorus.hpp"
#include "core/streams.hpp"
#include "services/springboard/springboard_services_client.hpp"
#include "tools/phone/xpc/strict_fields.hpp"

namespace tools::phone::display {

using xpc::Refused;
namespace {

// The shim on one end of a pipe and `mac` on the other; what ended the shim, if anything did.
template <class Mac>
std::optional<std::string> converse(Mac mac) {
  // Both ends run on this one context and thread, and run() returns once neither has work left.
  // The locals the handlers capture by reference therefore outlive them.
  asio::io_context io;
  auto [macEnd, phoneEnd] = pelorus::make_pipe_pair(io.get_executor());
  std::optional<std::string> refused;
  asio::co_spawn(io, serveSpringBoard(std::move(phoneEnd), [] { return std::optional(kPortrait); }),
                 [&](std::exception_ptr e) {
                   // Only a Refused leaves a field name behind. Any other error, like a normal
                   // end, gives an empty result, so a test that expects no refusal must also check
                   // what the Mac received.
                   try {
                     if (e) std::rethrow_exception(e);
                   } catch (const Refused& r) {
                     refused = r.field();
                   } catch (const std::exception&) {
                   }
                 });
  // Errors on the Mac's side are dropped: when the shim refuses and its end closes, a failing read
  // here is expected.
  asio::co_spawn(io, mac(std::move(macEnd)), [](std::exception_ptr) {});
  io.run();
  return refused;
}

TEST(SpringBoard, TheLibrarysCheckInAndOrientationQuestionGetTheUprightInterface) {
  std::optional<std::uint8_t> way;
  const auto refused = converse([&](pelorus::ReadWritePtr stream) -> asio::awaitable<void> {
    pelorus::Pelorus connection(std::move(stream), "brindle");
    co_await connection.rsd_checkin();
    pelorus::services::springboard::SpringBoardServicesClient client(std::move(connection));
    way = co_await client.get_interface_orientation();
    // The second question shows that the shim goes on serving the same connection after a reply.
    way = co_await client.get_interface_orientation();
  });
  EXPECT_EQ(way, kPortrait);
  EXPECT_FALSE(refused) << *refused;
}

// The first check-in has the wrong version, the second the right values with its last two keys
// swapped, and both are refused under ProtocolVersion. The third is correct, so its refusal comes
// from the command.
TEST(SpringBoard, ACheckInOrCommandThatDiffersIsRefusedByField) {
  struct Case {
    const char* field;
    pelorus::plist::Dictionary checkin;
    pelorus::plist::Dictionary command;
  } cases[] = {
      {"RSDCheckin.ProtocolVersion",
       {{"Label", "brindle"}, {"ProtocolVersion", "1"}, {"Request", "RSDCheckin"}},
       {{"command", "getInterfaceOrientation"}}},
      {"RSDCheckin.ProtocolVersion",
       {{"Label", "brindle"}, {"Request", "RSDCheckin"}, {"ProtocolVersion", "2"}},
       {{"command", "getInterfaceOrientation"}}},
      {"command",
       {{"Label", "brindle"}, {"ProtocolVersion", "2"}, {"Request", "RSDCheckin"}},
       {{"command", "setInterfaceOrientation"}}},
  };
  for (const Case& c : cases) {
    const auto refused = converse([&](pelorus::ReadWritePtr stream) -> asio::awaitable<void> {
      pelorus::Pelorus connection(std::move(stream), "brindle");
      // The check-in is sent as a plain plist, not through rsd_checkin, so that its fields and
      // their order can be wrong.
      co_await connection.send_plist(c.checkin);
      // Two frames are read after the check-in before the command goes out. When the check-in is
      // refused the coroutine ends at a failed read and the command is never sent.
      co_await connection.read_plist();
      co_await connection.read_plist();
      co_await connection.send_plist(c.command);
      co_await connection.read_plist();
    });
    EXPECT_EQ(refused, std::optional<std::string>(c.field));
  }
}

}  // namespace
}  // namespace tools::phone::display
