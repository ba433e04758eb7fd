#include <gtest/gtest.h>

#include <stdexcept>

#include "core/log.hpp"
#include "core/streams.hpp"
#include "services/afc/afc_client.hpp"
#include "tools/phone/afc/afc_server.hpp"
#include "tests/support/pelorus/expect_error.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus::services::afc {
namespace {

using tools::phone::afc::AfcRequest;
using tools::phone::afc::AfcServer;
using tools::phone::afc::PhoneFiles;
using Kind = PelorusError::Kind;

constexpr std::uint64_t kRead = 15, kWrite = 16, kSeek = 17, kTell = 18;
constexpr std::uint64_t kModeReadOnly = 1;
constexpr std::size_t kMiB = 1048576;

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return b;
}

// A client over a pipe to our AFC peer, which serves a folder "Media" holding "Media/3mib".
struct AfcStreams : testing::AsyncTest {
  AfcStreams() {
    files->folders.push_back("Media");
    files->files["Media/3mib"] = pattern(3 * kMiB);
    auto [a, b] = make_pipe_pair(executor(), 4 << 20);
    client.emplace(Pelorus(std::move(a), "afc"));
    phone = std::move(b);
    spawn(server.serve(*phone, false));
  }
  // The peer ends at the end of its stream, before its stream and the context go.
  ~AfcStreams() override {
    client.reset();
    drain();
  }
  std::vector<AfcRequest> requests(std::uint64_t operation) const {
    std::vector<AfcRequest> out;
    for (const auto& r : server.requests)
      if (r.operation == operation) out.push_back(r);
    return out;
  }
  FileDescriptor open(const char* path, std::uint64_t mode) { return run(client->open(path, mode)); }

  LogCapture logs;
  std::shared_ptr<PhoneFiles> files = std::make_shared<PhoneFiles>();
  AfcServer server{files};
  std::optional<AfcClient> client;
  ReadWritePtr phone;
};

TEST_F(AfcStreams, ReadsAndWritesAThreeMebibyteFileInChunks) {
  const Bytes data = pattern(3 * kMiB + 5);
  FileDescriptor out = open("Media/copy", kModeWriteCreateTruncate);
  EXPECT_EQ(run(out.write(data)), data.size());
  run(out.close());
  const auto writes = requests(kWrite);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].payload_size, kMiB);
  EXPECT_EQ(writes[3].payload_size, 5u);
  EXPECT_EQ(files->files["Media/copy"], data);

  FileDescriptor in = open("Media/copy", kModeReadOnly);
  Bytes back(3 * kMiB);
  EXPECT_EQ(run(in.read(back)), 3 * kMiB);
  EXPECT_EQ(back, Bytes(data.begin(), data.begin() + 3 * kMiB));
  const auto reads = requests(kRead);
  ASSERT_EQ(reads.size(), 3u);
  for (const auto& r : reads) EXPECT_EQ(load_le64(r.header_payload.data() + 8), kMiB);
  Bytes rest(100);
  EXPECT_EQ(run(in.read(rest)), 5u) << "the file ends: fewer bytes, no error";
  EXPECT_EQ(run(in.read(rest)), 0u);
  run(in.close());
  // One request, one reply, numbered one after another.
  for (std::size_t i = 0; i < server.requests.size(); ++i) EXPECT_EQ(server.requests[i].packet_num, i);
}

TEST_F(AfcStreams, AnEmptyReplyEndsTheReadAndAnEmptyBufferSendsNothing) {
  std::size_t reads = 0;
  server.replace = [&](const AfcRequest& r) -> std::optional<Bytes> {
    if (r.operation == kRead && ++reads == 2) return AfcServer::packet(AfcOperation::Data, {});
    return std::nullopt;
  };
  FileDescriptor in = open("Media/3mib", kModeReadOnly);
  Bytes buffer(3 * kMiB);
  EXPECT_EQ(run(in.read(buffer)), kMiB);
  EXPECT_EQ(reads, 2u);
  const std::size_t before = server.requests.size();
  EXPECT_EQ(run(in.read(std::span<std::uint8_t>())), 0u);
  EXPECT_EQ(server.requests.size(), before);
  run(in.close());
}

TEST_F(AfcStreams, AShortReplyIsKeptAndTheReadGoesOnAsking) {
  std::size_t reads = 0;
  server.replace = [&](const AfcRequest& r) -> std::optional<Bytes> {
    if (r.operation == kRead && ++reads == 1) return AfcServer::packet(AfcOperation::Data, {}, Bytes(100, 0x5A));
    return std::nullopt;
  };
  FileDescriptor in = open("Media/3mib", kModeReadOnly);
  Bytes buffer(3 * kMiB);
  EXPECT_EQ(run(in.read(buffer)), 100 + 2 * kMiB);
  EXPECT_EQ(reads, 3u) << "three chunks of the buffer asked for, whatever came back";
  for (const auto& r : requests(kRead)) EXPECT_EQ(load_le64(r.header_payload.data() + 8), kMiB);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 100), Bytes(100, 0x5A));
  const Bytes file = pattern(2 * kMiB);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), buffer.begin() + 100)) << "the later chunks follow the short one";
  run(in.close());
}

TEST_F(AfcStreams, AnOpenFileIsItsClientsOneUser) {
  {
    FileDescriptor in = open("Media/3mib", kModeReadOnly);
    EXPECT_TRUE(client->lent());
    const std::string lent = R"(InternalError("the AFC client is lent to an open file)";
    EXPECT_EQ(testing::error_of([&] { run(client->mk_dir("Media/other")); }).debug(), lent + "\")");
    EXPECT_EQ(testing::error_of([&] { open("Media/3mib", kModeReadOnly); }).debug(), lent + "\")");
    EXPECT_EQ(testing::error_of([&] { FileDescriptor again(*client, "Media/3mib", in.fd()); }).debug(),
              lent + " already\")");
    Bytes some(8);
    EXPECT_EQ(run(in.read(some)), 8u) << "the file itself goes on";
    run(in.close());
    EXPECT_FALSE(client->lent()) << "a closed file gives its client back";
    run(client->mk_dir("Media/other"));
  }
  {
    FileDescriptor moved = [&] {
      FileDescriptor first = open("Media/3mib", kModeReadOnly);
      return FileDescriptor(std::move(first));
    }();
    EXPECT_TRUE(client->lent()) << "the borrow moves with the file";
  }
  EXPECT_FALSE(client->lent()) << "a file let go of unclosed gives its client back too";
  EXPECT_EQ(files->folders.back(), "Media/other");
}

TEST_F(AfcStreams, AnOversizedReplyNeverReachesPastTheBuffer) {
  server.replace = [&](const AfcRequest& r) -> std::optional<Bytes> {
    if (r.operation != kRead) return std::nullopt;
    return AfcServer::packet(AfcOperation::Data, {}, Bytes(load_le64(r.header_payload.data() + 8) + 16, 0xAB));
  };
  FileDescriptor in = open("Media/3mib", kModeReadOnly);
  Bytes guarded(64 + 32, 0x11);
  const std::span<std::uint8_t> buffer(guarded.data(), 64);
  testing::expect_error([&] { run(in.read(buffer)); }, Kind::UnexpectedResponse,
                        "unexpected response from device: AFC read reply carried 80 bytes for 64 asked");
  EXPECT_EQ(Bytes(guarded.begin() + 64, guarded.end()), Bytes(32, 0x11));
  server.replace = nullptr;
  Bytes again(10);
  EXPECT_EQ(run(in.read(again)), 10u) << "a failed read leaves the handle usable";
  run(in.close());
}

TEST_F(AfcStreams, WritesSplitAtTheChunkSize) {
  FileDescriptor out = open("Media/w", kModeWriteCreateTruncate);
  EXPECT_EQ(run(out.write(pattern(kMiB + 1))), kMiB + 1);
  const auto writes = requests(kWrite);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].payload_size, kMiB);
  EXPECT_EQ(writes[1].payload_size, 1u);
  EXPECT_EQ(run(out.write({})), 0u);
  EXPECT_EQ(requests(kWrite).size(), 2u) << "nothing to write, nothing sent";
  const std::size_t before = server.requests.size();
  run(out.flush());
  run(out.shutdown());
  EXPECT_EQ(server.requests.size(), before) << "flush and shut down send nothing";
  run(out.close());
}

TEST_F(AfcStreams, SeeksSendSeekThenTell) {
  FileDescriptor in = open("Media/3mib", kModeReadOnly);
  EXPECT_EQ(run(in.complete_seek()), 0u);
  EXPECT_TRUE(requests(kSeek).empty()) << "no seek started, nothing sent";
  in.start_seek({SeekFrom::Whence::Start, 100});
  in.start_seek({SeekFrom::Whence::End, -10});  // replaces the first
  EXPECT_EQ(run(in.complete_seek()), 3 * kMiB - 10);
  const auto seeks = requests(kSeek);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(load_le64(seeks[0].header_payload.data() + 8), 2u);
  EXPECT_EQ(load_le64(seeks[0].header_payload.data() + 16), std::uint64_t(-10));
  EXPECT_EQ(requests(kTell).size(), 1u);
  Bytes tail(20);
  EXPECT_EQ(run(in.read(tail)), 10u);
  EXPECT_EQ(run(in.complete_seek()), 0u) << "a seek is made once";

  server.replace = [](const AfcRequest& r) -> std::optional<Bytes> {
    if (r.operation == kTell) return AfcServer::packet(AfcOperation::FileTellRes, Bytes{1, 2, 3, 4});
    return std::nullopt;
  };
  in.start_seek({SeekFrom::Whence::Current, 0});
  testing::expect_error([&] { run(in.complete_seek()); }, Kind::UnexpectedResponse,
                        "unexpected response from device: AFC FileTell response missing position bytes");
  server.replace = nullptr;
  run(in.close());
}

TEST_F(AfcStreams, OwnedHandlesGiveTheirClientBack) {
  const std::string message = "error: AFC file descriptor dropped without calling .close().await (Media/3mib)";
  {
    FileDescriptor borrowed = open("Media/3mib", kModeReadOnly);
    const std::uint64_t fd = borrowed.fd();
    run(borrowed.close());  // our peer keeps the handle usable
    OwnedFileDescriptor owned(std::move(*client), fd, "Media/3mib");
    client.reset();
    Bytes some(4);
    EXPECT_EQ(run(owned.read(some)), 4u);
    EXPECT_EQ(owned.debug().rfind("OwnedInnerFileDescriptor { client: AfcClient { pelorus: Pelorus { ", 0), 0u)
        << owned.debug();
    AfcClient back = std::move(owned).get_inner_afc();
    EXPECT_EQ(owned.debug().find("socket: None"), owned.debug().find("socket: ")) << "a placeholder stays behind";
    client.emplace(std::move(back));
  }
  EXPECT_FALSE(logs.mentions(message)) << "given back: no complaint";
  EXPECT_EQ(client->package_number(), server.requests.size());
  { OwnedFileDescriptor owned(std::move(*client), 3, "Media/3mib"); }
  EXPECT_TRUE(logs.contains(spdlog::level::err, message));
}

TEST(AfcChunks, ChunkNumbersAndDebugForms) {
  struct Case {
    std::size_t n, chunk, count;
  };
  const Case cases[] = {{0, kMiB, 0}, {1, kMiB, 1}, {kMiB, kMiB, 1}, {kMiB + 1, kMiB, 2}, {3 * kMiB, kMiB, 3}};
  for (const auto& c : cases) EXPECT_EQ(chunk_number(c.n, c.chunk), c.count) << c.n;
  EXPECT_THROW(chunk_number(5, 0), std::invalid_argument);

  AfcClient client;
  EXPECT_EQ(client.debug(), "AfcClient { pelorus: " + client.connection().debug() + ", package_number: 0 }");
  FileDescriptor fd(client, "a\"b", 7);
  EXPECT_EQ(fd.debug(), "InnerFileDescriptor { client: " + client.debug() + ", fd: 7, path: \"a\\\"b\" }");
  EXPECT_EQ(fd.as_raw_fd(), 7u);
  const AfcPacket packet = AfcPacket::request(AfcOperation::Read, 2, Bytes{1}, {});
  EXPECT_EQ(packet.debug().rfind("AfcPacket { header: AfcPacketHeader { magic: ", 0), 0u);
}

}  // namespace
}  // namespace pelorus::services::afc
