#include "services/afc/afc_client.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/streams.hpp"
#include "services/afc/afc_error.hpp"
#include "tools/phone/afc/afc_server.hpp"
#include "tests/support/dvt/expect_error.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus::services::afc {
namespace {

using dvt_testing::expect_error;
using tools::phone::afc::AfcServer;
using tools::phone::afc::PhoneFiles;
using Kind = PelorusError::Kind;

// Counts the writes that reach the stream underneath.
class CountingStream final : public ReadWrite {
 public:
  explicit CountingStream(ReadWritePtr inner) : inner_(std::move(inner)) {}
  executor_type get_executor() override { return inner_->get_executor(); }
  std::string debug() const override { return "CountingStream"; }
  std::vector<std::size_t> writes;

 protected:
  asio::awaitable<std::size_t> do_read_some(std::span<std::uint8_t> b) override {
    co_return co_await inner_->read_some(b);
  }
  asio::awaitable<std::size_t> do_write_some(ByteView d) override {
    const std::size_t n = co_await inner_->write_some(d);
    writes.push_back(n);
    co_return n;
  }
  asio::awaitable<void> do_shutdown() override { co_await inner_->shutdown(); }
  void do_close() noexcept override { inner_->close(); }

 private:
  ReadWritePtr inner_;
};

struct Afc : pelorus::testing::AsyncTest {
  Afc() {
    auto [a, b] = make_pipe_pair(executor(), 1 << 20);
    auto counting = std::make_unique<CountingStream>(std::move(a));
    counter = counting.get();
    client.emplace(Pelorus(std::move(counting), ""));
    phone = std::move(b);
  }
  // The phone answers the next requests with `replies` (raw bytes), each after reading its request whole.
  void answer_next(std::vector<Bytes> replies, ReadWrite* stream = nullptr) {
    spawn([](ReadWrite& s, std::vector<Bytes> rs, std::vector<Bytes>& seen) -> asio::awaitable<void> {
      for (const Bytes& r : rs) {
        Bytes h = co_await read_exact(s, 40);
        Bytes rest = co_await read_exact(s, load_le64(h.data() + 8) - 40);
        append(h, rest);
        seen.push_back(std::move(h));
        co_await write_all_flush(s, r);
      }
    }(stream ? *stream : *phone, std::move(replies), sent));
  }
  void answer_next(Bytes reply, ReadWrite* stream = nullptr) {
    answer_next(std::vector<Bytes>{std::move(reply)}, stream);
  }

  LogCapture logs;
  CountingStream* counter = nullptr;
  std::optional<AfcClient> client;
  ReadWritePtr phone;
  std::vector<Bytes> sent;
};

TEST_F(Afc, MakeDirPacketAndPacketNumbers) {
  answer_next(AfcServer::status(0));
  run(client->mk_dir("PublicStaging"));
  answer_next(AfcServer::status(0));
  run(client->remove_all("PublicStaging/x"));
  ASSERT_EQ(sent.size(), 2u);
  const Bytes& first = sent[0];
  ASSERT_EQ(first.size(), 53u);
  EXPECT_EQ(as_text(ByteView(first).first(8)), "CFA6LPAA");
  EXPECT_EQ(load_le64(first.data() + 8), 53u);
  EXPECT_EQ(load_le64(first.data() + 16), 53u);
  EXPECT_EQ(load_le64(first.data() + 24), 0u);
  EXPECT_EQ(load_le64(first.data() + 32), 9u);
  EXPECT_EQ(as_text(ByteView(first).subspan(40)), "PublicStaging");
  EXPECT_EQ(load_le64(sent[1].data() + 24), 1u);
  EXPECT_EQ(load_le64(sent[1].data() + 32), 34u);
  EXPECT_EQ(client->package_number(), 2u);
}

TEST_F(Afc, StatusRepliesAndMalformedHeaders) {
  auto with_op_and_magic = [](std::uint64_t op, bool good_magic) {
    Bytes b = AfcServer::status(0);
    store_le64(b.data() + 32, op);
    if (!good_magic) b[0] = 'X';
    return b;
  };
  auto lengths = [](std::uint64_t entire, std::uint64_t header) {
    Bytes b = AfcServer::status(0);
    store_le64(b.data() + 8, entire);
    store_le64(b.data() + 16, header);
    return b;
  };
  Bytes short_status = AfcServer::packet(AfcOperation::Status, Bytes{0, 0, 0, 0});
  struct Case {
    const char* name;
    Bytes reply;
    Kind kind;
    const char* display;
  };
  const Case cases[] = {
      {"code 8", AfcServer::status(8), Kind::Afc, "afc error: Object not found"},
      {"code 27", AfcServer::status(27), Kind::Afc, "afc error: Unknown error"},
      {"code 99", AfcServer::status(99), Kind::Afc, "afc error: Unknown error"},
      {"code 36", AfcServer::status(36), Kind::Afc, "afc error: Missing file attribute"},
      {"short status", short_status, Kind::UnexpectedResponse,
       "unexpected response from device: AFC error status response too short for error code"},
      {"op 31, bad magic", with_op_and_magic(31, false), Kind::Afc, "afc error: Unknown AFC opcode"},
      {"op 0", with_op_and_magic(0, true), Kind::Afc, "afc error: Unknown AFC opcode"},
      {"op 5, bad magic", with_op_and_magic(5, false), Kind::Afc, "afc error: Invalid AFC magic"},
      {"header length below 40", lengths(48, 8), Kind::UnexpectedResponse,
       "unexpected response from device: AFC packet lengths out of range"},
      {"entire below header", lengths(40, 48), Kind::UnexpectedResponse,
       "unexpected response from device: AFC packet lengths out of range"},
      {"payload far longer than any reply", lengths(~0ull, 48), Kind::UnexpectedResponse,
       "unexpected response from device: AFC packet lengths out of range"},
      {"header payload far longer than any reply", lengths(~0ull, ~0ull), Kind::UnexpectedResponse,
       "unexpected response from device: AFC packet lengths out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b] = make_pipe_pair(executor());
    AfcClient fresh{Pelorus(std::move(a), "")};
    answer_next(c.reply, b.get());
    expect_error([&] { run(fresh.mk_dir("PublicStaging")); }, c.kind, c.display);
  }
  EXPECT_TRUE(logs.contains(spdlog::level::err, "AFC returned error opcode, but not a code"));
  answer_next(AfcServer::status(0));
  run(client->mk_dir("ok"));
}

TEST_F(Afc, WritesInMebibytePiecesAndSocketChunks) {
  answer_next(AfcServer::packet(AfcOperation::FileOpenRes, Bytes{5, 0, 0, 0, 0, 0, 0, 0}));
  FileDescriptor fd = run(client->open("PublicStaging/pelorus.ipa", kModeWriteCreateTruncate));
  EXPECT_EQ(fd.fd(), 5u);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(load_le64(sent[0].data() + 40), 3u);
  EXPECT_EQ(as_text(ByteView(sent[0]).subspan(48)), "PublicStaging/pelorus.ipa");

  Bytes data(2'500'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  answer_next({AfcServer::status(0), AfcServer::status(0), AfcServer::status(0)});
  counter->writes.clear();
  run(fd.write_entire(data));
  ASSERT_EQ(sent.size(), 4u);
  const std::size_t sizes[] = {1'048'576, 1'048'576, 402'848};
  Bytes joined;
  for (int i = 0; i < 3; ++i) {
    const Bytes& p = sent[1 + i];
    EXPECT_EQ(load_le64(p.data() + 32), 16u);
    EXPECT_EQ(load_le64(p.data() + 40), 5u);
    EXPECT_EQ(p.size() - 48, sizes[i]);
    append(joined, ByteView(p).subspan(48));
  }
  EXPECT_EQ(joined, data);
  EXPECT_GE(counter->writes.size(), 17u + 17u + 7u);  // 64 KiB pieces of each request
  for (std::size_t n : counter->writes) EXPECT_LE(n, kSocketChunk);

  answer_next(AfcServer::status(0));
  run(fd.close());
  EXPECT_EQ(load_le64(sent[4].data() + 32), 20u);
  EXPECT_FALSE(logs.mentions("dropped without calling"));
}

TEST_F(Afc, EmptyWriteSendsNothing) {
  answer_next(AfcServer::packet(AfcOperation::FileOpenRes, Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  FileDescriptor fd = run(client->open("PublicStaging/a", 3));
  run(fd.write_entire({}));
  answer_next(AfcServer::status(0));
  run(fd.close());
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Afc, OpenReplyWithoutHandle) {
  answer_next(AfcServer::packet(AfcOperation::FileOpenRes, Bytes{1, 2, 3}));
  expect_error([&] { run(client->open("PublicStaging/a", 3)); }, Kind::UnexpectedResponse,
               "unexpected response from device: AFC FileOpen response header payload too short for fd");
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "Header payload fd is less than 8 bytes"));
}

TEST_F(Afc, DescriptorDroppedUnclosedIsReportedOnceInTheLog) {
  answer_next(AfcServer::packet(AfcOperation::FileOpenRes, Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  {
    FileDescriptor fd = run(client->open("PublicStaging/a", 3));
    FileDescriptor moved(std::move(fd));
  }
  int count = 0;
  for (const auto& r : logs.records())
    if (r.message == "error: AFC file descriptor dropped without calling .close().await (PublicStaging/a)") ++count;
  EXPECT_EQ(count, 1);
}

TEST_F(Afc, FailedCloseReleasesTheDescriptor) {
  answer_next(AfcServer::packet(AfcOperation::FileOpenRes, Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  {
    FileDescriptor fd = run(client->open("PublicStaging/a", 3));
    answer_next(AfcServer::status(20));
    expect_error([&] { run(fd.close()); }, Kind::Afc, "afc error: I/O error");
  }
  EXPECT_TRUE(logs.mentions("dropped without calling"));
}

TEST(AfcKv, ParsesPairs) {
  struct Case {
    std::string bytes;
    std::map<std::string, std::string> expected;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"st_size\0"s
       "10\0\0"s,
       {{"st_size", "10"}}},
      {"a\0"s
       "1\0"s
       "odd"s,
       {{"a", "1"}}},
      {"a\0"s
       "1\0"s
       "a\0"s
       "2\0"s,
       {{"a", "2"}}},
      {"\0\0k\0\0v\0"s, {{"k", "v"}}},
      {"k\xff\0v\0"s, {{"k\xEF\xBF\xBD", "v"}}},
      {""s, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(AfcClient::parse_kv_payload(as_bytes(c.bytes)), c.expected);
}

TEST_F(Afc, FileInfo) {
  using namespace std::string_literals;
  const std::string kv =
      "st_size\0"s
      "4096\0st_blocks\0"s
      "8\0st_nlink\0"s
      "2\0st_ifmt\0S_IFDIR\0"s
      "st_birthtime\0"s
      "1700000000123456789\0st_mtime\0"s
      "1700000001000000000\0"s
      "st_link_target\0/x\0extra\0"s
      "1\0"s;
  answer_next(AfcServer::packet(AfcOperation::Data, {}, to_bytes(kv)));
  FileInfo info = run(client->get_file_info("PublicStaging"));
  EXPECT_EQ(info.size, 4096u);
  EXPECT_EQ(info.blocks, 8u);
  EXPECT_EQ(info.st_nlink, "2");
  EXPECT_EQ(info.st_ifmt, "S_IFDIR");
  EXPECT_EQ(info.st_link_target, "/x");
  EXPECT_EQ(info.creation.time_since_epoch().count(), 1700000000123456789);
  EXPECT_EQ(info.modified.time_since_epoch().count(), 1700000001000000000);
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "File info kvs not empty: {\"extra\": \"1\"}"));

  for (const std::string& bad : {"st_size\0x\0"s,
                                 "st_size\0"s
                                 "1\0st_blocks\0"s
                                 "1\0"s}) {
    answer_next(AfcServer::packet(AfcOperation::Data, {}, to_bytes(bad)));
    expect_error([&] { run(client->get_file_info("p")); }, Kind::Afc, "afc error: Missing file attribute");
  }
}

TEST_F(Afc, NoConnection) {
  AfcClient gone{Pelorus(ReadWritePtr(), "")};
  expect_error([&] { run(gone.mk_dir("PublicStaging")); }, Kind::NoEstablishedConnection, "no established connection");
}

TEST_F(Afc, AMovedFromClientHasNoConnectionToShow) {
  AfcClient kept{Pelorus(ReadWritePtr(), "")};
  const AfcClient taken = std::move(kept);
  const AfcClient& moved_from = kept;
  expect_error([&] { (void)kept.connection(); }, Kind::NoEstablishedConnection, "no established connection");
  expect_error([&] { (void)moved_from.connection(); }, Kind::NoEstablishedConnection, "no established connection");
  EXPECT_NO_THROW((void)taken.connection());
}

TEST_F(Afc, ChecksInThroughRsd) {
  auto files = std::make_shared<PhoneFiles>();
  auto [a, b] = make_pipe_pair(executor());
  spawn([](std::shared_ptr<PhoneFiles> f, ReadWritePtr phone_end) -> asio::awaitable<void> {
    AfcServer server(f);
    co_await server.serve(*phone_end);
  }(files, std::move(b)));
  AfcClient rsd_client = run(AfcClient::from_stream(std::move(a)));
  run(rsd_client.mk_dir("PublicStaging"));
  EXPECT_TRUE(files->has_folder("PublicStaging"));
}

}  // namespace
}  // namespace pelorus::services::afc
