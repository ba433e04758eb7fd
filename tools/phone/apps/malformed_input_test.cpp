// What the Mac sends that a phone would not take ends that connection alone, with an error that
// names the field (the phone's log line), and the same service serves the next connection.

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "connection/pelorus.hpp"
#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "keyed_archive/keyed_archive.hpp"
#include "services/dvt/message.hpp"
#include "services/hid/hid_clients.hpp"
#include "tools/phone/apps/phone_apps.hpp"
#include "xpc/remote_xpc_client.hpp"

namespace tools::phone::apps {
namespace {

using pelorus::Bytes;
using pelorus::ReadWritePtr;
// The Mac's side of a connection; it may take the stream over (and close it when done).
using Mac = std::function<asio::awaitable<void>(ReadWritePtr&)>;

namespace dvt = pelorus::services::dvt::message;

// A DTX method call on channel 0 as the Mac writes one; `change` alters it first.
Bytes methodCall(std::uint32_t identifier, const std::string& selector, const pelorus::plist::Value& argument,
                 const std::function<void(dvt::Message&)>& change = {}) {
  // Builds a well-formed call with one archived argument, so a test states only what differs.
  dvt::Message m;
  m.message_header.identifier = identifier;
  m.payload_header = dvt::PayloadHeader::method_invocation();
  m.aux = dvt::Aux::from_values({dvt::AuxValue::archived_value(argument)});
  m.data = pelorus::plist::Value(selector);
  // Runs last, just before the message is turned into bytes, so it can override any field set
  // above. It is empty by default, and calling an empty std::function would throw.
  if (change) change(m);
  return m.serialize();
}

// The path is the header payload and there is no payload, so both length fields hold the same
// number: 41 for the path "x". `magic` must have at least 8 characters, since 8 are copied.
Bytes afcPacket(std::uint64_t number, std::uint64_t operation, const std::string& path,
                const char* magic = "CFA6LPAA") {
  Bytes out(magic, magic + 8);
  pelorus::append_le64(out, 40 + path.size());
  pelorus::append_le64(out, 40 + path.size());
  pelorus::append_le64(out, number);
  pelorus::append_le64(out, operation);
  out.insert(out.end(), path.begin(), path.end());
  return out;
}

// Reads until the phone hangs up.
asio::awaitable<void> drain(pelorus::ReadWrite& stream) {
  std::array<std::uint8_t, 4096> buffer;
  try {
    // The bytes are thrown away. A stream that ends and one that fails both mean that the phone
    // has hung up.
    while (co_await stream.read_some(buffer) > 0) {
    }
  } catch (const pelorus::PelorusError&) {
  }
}

// Each test gets its own folder, event loop and PhoneApps. The PhoneApps lasts for the whole test,
// so a second connection() meets whatever state the first one left.
struct Malformed : ::testing::Test {
  ~Malformed() override { std::filesystem::remove_all(folder); }

  // Runs one connection to the named service with `mac` on the Mac's end; gives how the
  // phone's side ended ("" when it ended quietly).
  std::string connection(const std::string& service, Mac mac) {
    ServedService served;
    for (ServedService& s : apps.services())
      if (s.name == service) served = s;
    auto [macEnd, phoneEnd] = pelorus::make_pipe_pair(io.get_executor(), 1 << 20);
    // Stays in place if the phone's coroutine never finishes, so a test that expects a quiet end
    // fails on it.
    std::string ended = "still running";
    asio::co_spawn(io, served.serve(std::move(phoneEnd)), [&](std::exception_ptr e) {
      // Emptied first; only an error that isn't a hang-up fills it again.
      ended.clear();
      try {
        // Rethrown so that the handlers can sort it by type. The PelorusError handler comes first
        // because it alone knows the quiet case.
        if (e) std::rethrow_exception(e);
      } catch (const pelorus::PelorusError& error) {
        // As the phone's listener does: a Mac that hung up ends its connection quietly.
        if (error.kind() != pelorus::PelorusError::Kind::Socket) ended = error.what();
      } catch (const std::exception& error) {
        ended = error.what();
      }
    });
    asio::co_spawn(
        io,
        [](Mac talk, ReadWritePtr stream) -> asio::awaitable<void> {
          // `talk` and `stream` are parameters, not captures. The lambda object is gone once the
          // call has returned its awaitable, but parameters are kept in the coroutine's own frame.
          // `talk` in turn keeps alive what the Mac's lambda captured.
          co_await talk(stream);
          // The Mac's function may have moved the stream into a client of its own, and then
          // nothing is left to drain or close.
          if (!stream) co_return;
          co_await drain(*stream);
          stream->close();
        }(mac, std::move(macEnd)),
        [](std::exception_ptr) {});
    // Returns when no work is left, so both ends have run as far as they can before the result is
    // read.
    io.run();
    // A context that ran out of work counts as stopped, and the next run() would return at once
    // without this.
    io.restart();
    return ended;
  }

  // Puts the check-in in front of `then`, for the services that want one. The label is what the
  // Mac gives as its name there.
  static Mac checkedIn(std::string label, Mac then) {
    return [label, then](ReadWritePtr& stream) -> asio::awaitable<void> {
      pelorus::Pelorus connection(std::move(stream), label);
      co_await connection.rsd_checkin();
      // Takes the stream back from the client, so that `then` can write raw bytes to it and
      // connection() can drain it afterwards.
      stream = connection.take_socket();
      co_await then(stream);
    };
  }

  static Mac writes(Bytes bytes) {
    return
        [bytes](ReadWritePtr& stream) -> asio::awaitable<void> { co_await pelorus::write_all_flush(*stream, bytes); };
  }

  // The process id and the test's name keep tests that run at the same time out of each other's
  // folders.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("valtric-malformed-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  asio::io_context io;
  // Declared after `folder` because members are initialised in that order and this one uses it.
  // The log lines are dropped, since the tests read the errors themselves.
  PhoneApps apps{std::make_shared<screen::PhoneScreen>(), folder, [](const std::string&) {}};
};

// The connection preface is the one HTTP/2 prescribes, so the refusal has to come from the frame
// after it. The error must name that frame's payload, not just any failure.
TEST_F(Malformed, AnXpcOpeningThatDiffersEndsTheConnection) {
  Bytes opening = pelorus::to_bytes("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  const Bytes settings = {0, 0, 12, 4, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 100, 0, 4, 0, 0, 0xFF, 0xFF};
  opening.insert(opening.end(), settings.begin(), settings.end());
  EXPECT_NE(connection(AppService::kName, writes(opening)).find("opening frame 1 payload"), std::string::npos);
}

TEST_F(Malformed, AnXpcMessageThatDoesNotDecodeEndsTheConnection) {
  Bytes bytes = pelorus::to_bytes("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  // Uses the very frames the server expects, so the opening passes and only the message after it
  // is wrong.
  for (const auto& frame : xpc::RemoteXpcServer::expected_opening()) pelorus::append(bytes, http2::h2_bytes(frame));
  Bytes garbage = pelorus::xpc::XPCMessage::make(std::nullopt, pelorus::xpc::XPCObject(true), 1).encode(1);
  // XOR with 0xFF flips every bit, so the byte differs whatever it was.
  garbage[0] ^= 0xFF;  // the magic
  pelorus::append(bytes, http2::h2_bytes({0, 0, 1, garbage}));
  EXPECT_NE(connection(AppService::kName, writes(bytes)), "");
}

TEST_F(Malformed, ASetRequestThatWantsNoReplyEndsTheConnectionAndTheNextIsServed) {
  const auto noReply = [](ReadWritePtr& stream) -> asio::awaitable<void> {
    pelorus::xpc::RemoteXpcClient client = co_await pelorus::xpc::RemoteXpcClient::create(std::move(stream));
    co_await client.do_handshake();
    const pelorus::xpc::XPCObject request(pelorus::xpc::XPCDictionary{{"command", pelorus::xpc::XPCObject("SET")}});
    // The second argument asks for no reply, which is the one thing wrong with this request.
    co_await client.send_object(request, false);
    try {
      // The phone is expected to hang up, so the error from this read is part of the test and is
      // swallowed.
      co_await client.recv();  // until the phone hangs up
    } catch (const pelorus::PelorusError&) {
    }
  };
  const std::string ended = connection(PasteboardService::kName, noReply);
  EXPECT_NE(ended.find("message flags"), std::string::npos) << ended;
  // Sends a proper request to the same PhoneApps. The quiet end and the stored text together show
  // that the refused connection did no lasting harm to the service.
  const std::string again = connection(PasteboardService::kName, [](ReadWritePtr& stream) -> asio::awaitable<void> {
    auto client = co_await pelorus::services::hid::PasteboardServiceClient::from_stream(std::move(stream));
    co_await client.set_text("general", "again");
  });
  EXPECT_EQ(again, "");
  EXPECT_EQ(apps.pasteboard().text(), "again") << "the next connection is served";
}

TEST_F(Malformed, ACheckInWithAnotherLabelEndsTheAccessibilityConnection) {
  // Nothing is sent after the check-in, so the error can only come from the label. The next test
  // checks in as "brindle" and gets past this point.
  const std::string ended = connection(
      AccessibilityService::kName, checkedIn("inspector", [](ReadWritePtr&) -> asio::awaitable<void> { co_return; }));
  EXPECT_NE(ended.find("RSDCheckin.Label"), std::string::npos) << ended;
}

TEST_F(Malformed, DtxCallsThatDifferEndTheAccessibilityConnection) {
  using pelorus::plist::Dictionary;
  // The pair the service accepts; most cases below start with it to get past the first call.
  const Dictionary capabilities{{"com.apple.private.DTXBlockCompression", 2}, {"com.apple.private.DTXConnection", 1}};
  // Builds the options in the nested "passthrough" form, with only the direction left open. The
  // test passes 7, and the error must name that field.
  const auto options = [](std::int64_t direction) {
    const auto wrap = [](pelorus::plist::Value v) {
      return pelorus::plist::Value(Dictionary{{"ObjectType", "passthrough"}, {"Value", std::move(v)}});
    };
    return wrap(
        Dictionary{{"allowNonAX", wrap(false)}, {"direction", wrap(direction)}, {"includeContainers", wrap(true)}});
  };
  // `field` is the text the error must contain. In `calls` the last one is the one at fault, and
  // those before it are there to bring the phone to the point where it is checked.
  struct Case {
    const char* field;
    std::vector<Bytes> calls;
  };
  // Identifiers count up from 1 within a connection, so the second case fails by starting with 3.
  // The case for the direction needs three accepted calls before its own.
  const std::vector<Case> cases = {
      {"DTX conversation_index",
       {methodCall(1, "_notifyOfPublishedCapabilities:", capabilities,
                   [](dvt::Message& m) { m.message_header.conversation_index = 2; })}},
      {"DTX identifier", {methodCall(3, "_notifyOfPublishedCapabilities:", capabilities)}},
      {"com.apple.private.DTXConnection",
       {methodCall(1, "_notifyOfPublishedCapabilities:",
                   Dictionary{{"com.apple.private.DTXBlockCompression", 2}, {"com.apple.private.DTXConnection", 2}})}},
      {"DTX selector",
       {methodCall(1, "_notifyOfPublishedCapabilities:", capabilities),
        methodCall(2, "deviceInspectorShowVisuals:", false)}},
      {"deviceInspectorMoveWithOptions:.direction",
       {methodCall(1, "_notifyOfPublishedCapabilities:", capabilities),
        methodCall(2, "deviceInspectorSetMonitoredEventType:", 0), methodCall(3, "deviceInspectorShowVisuals:", false),
        methodCall(4, "deviceInspectorMoveWithOptions:", options(7))}},
      {"DTX expects_reply",
       {methodCall(1, "_notifyOfPublishedCapabilities:", capabilities,
                   [](dvt::Message& m) { m.message_header.expects_reply = true; })}},
  };
  // Every case has a connection of its own, because the error ends it.
  for (const Case& c : cases) {
    Bytes all;
    // All calls go out in one write, so the phone has to find the borders between them itself.
    for (const Bytes& call : c.calls) all.insert(all.end(), call.begin(), call.end());
    const std::string ended = connection(AccessibilityService::kName,
                                         checkedIn("brindle", [all](ReadWritePtr& stream) -> asio::awaitable<void> {
                                           co_await pelorus::write_all_flush(*stream, all);
                                         }));
    EXPECT_NE(ended.find(c.field), std::string::npos) << c.field << ": " << ended;
  }
}

TEST_F(Malformed, AfcFramingThatDiffersEndsTheConnection) {
  const auto sends = [](Bytes bytes) {
    return checkedIn("", [bytes](ReadWritePtr& stream) -> asio::awaitable<void> {
      co_await pelorus::write_all_flush(*stream, bytes);
      // Ends the Mac's sending side. After a good packet the phone then reads an end of stream
      // where the next header would be, and serve() returns quietly.
      co_await stream->shutdown();
    });
  };
  // Only the last letter of the magic differs, so all of it has to be compared.
  EXPECT_NE(connection(FileService::kName, sends(afcPacket(0, 9, "PublicStaging", "CFA6LPAB"))).find("AFC magic"),
            std::string::npos);
  // The first packet must have number 0, so 5 is refused.
  EXPECT_NE(connection(FileService::kName, sends(afcPacket(5, 9, "PublicStaging"))).find("AFC packet_num"),
            std::string::npos);
  Bytes huge = afcPacket(0, 9, "x");
  // Overwrites the total length at offset 8 with 2^40, while the header length stays 41. The
  // difference is far beyond 16 MiB, and the phone must refuse it without waiting for the bytes.
  pelorus::store_le64(huge.data() + 8, std::uint64_t{1} << 40);
  EXPECT_NE(connection(FileService::kName, sends(huge)).find("AFC entire_len"), std::string::npos);
  // The same packet with nothing altered, which shows that the refusals above come from the
  // changed fields and not from how the packet is built.
  EXPECT_EQ(connection(FileService::kName, sends(afcPacket(0, 9, "PublicStaging"))), "");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "Media" / "PublicStaging"));
}

TEST_F(Malformed, AnInstallationRequestThatDiffersIsAnsweredWithAnError) {
  std::string answer;
  // Capturing `answer` by reference works because connection() runs everything to its end before
  // it returns.
  const auto asks = checkedIn("", [&answer](ReadWritePtr& stream) -> asio::awaitable<void> {
    // Keeps the stream and never gives it back, so connection() finds it empty and skips the
    // drain.
    pelorus::Pelorus connection(std::move(stream), "");
    // Everything is in order but the path, which tries to climb out of the staging folder. The
    // options are checked later than the path, so they play no part here.
    const pelorus::plist::Dictionary request{
        {"Command", "Install"},
        {"ClientOptions", pelorus::plist::Dictionary{{"CFBundleIdentifier", "a.b"}}},
        {"PackagePath", "PublicStaging/../../x"}};
    co_await connection.send_plist(request);
    try {
      // The phone's "Error" answer is expected to come out of this call as an exception, whose
      // text is kept for the check below.
      co_await connection.read_plist();
    } catch (const pelorus::PelorusError& e) {
      answer = e.display();
    }
  });
  // Unlike broken AFC framing, a refused installation request is answered, and the phone's side
  // ends quietly once the Mac has gone.
  EXPECT_EQ(connection(InstallationService::kName, asks), "");
  EXPECT_NE(answer.find("PackagePath"), std::string::npos) << answer;
}

}  // namespace
}  // namespace tools::phone::apps
