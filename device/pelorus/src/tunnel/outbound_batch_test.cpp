#include "tunnel/outbound_batch.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace pelorus::tunnel {
namespace {

// Records of at most 10 content bytes: a 3-byte prefix holding the content length, a suffix of
// one byte per 4 content bytes (rounded up); sealing is not this test's business.
struct SmallRecords final : RecordFraming {
  std::size_t record_content_limit() const override { return 10; }
  std::size_t record_prefix() const override { return 3; }
  std::size_t record_suffix(std::size_t n) const override { return (n + 3) / 4; }
  void close_record(std::uint8_t* record, std::size_t n) const override {
    record[0] = 0xEE;
    store_be16(record + 1, static_cast<std::uint16_t>(n));
  }
  asio::awaitable<void> write_records(std::span<std::uint8_t>) override { co_return; }
};

Bytes packet(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i);
  return out;
}

void add(OutboundBatch& batch, const Bytes& p) {
  batch.add(p.size(),
            [&](std::size_t offset, std::size_t n, std::uint8_t* to) { std::memcpy(to, p.data() + offset, n); });
}

// Packets cut across records and batches come back whole and in order from the record contents;
// every record is closed with its own length and followed by its suffix, none straddles a batch.
TEST(TunnelOutboundBatch, RecordsHoldThePacketsInOrder) {
  SmallRecords framing;
  OutboundBatch batch(&framing, 32);
  Bytes sent;
  for (std::size_t n : {1u, 9u, 10u, 11u, 25u, 3u, 40u}) {
    const Bytes p = packet(n, static_cast<std::uint8_t>(n));
    add(batch, p);
    append(sent, p);
  }
  Bytes contents;
  std::size_t taken = 0;
  for (Bytes b = batch.take(); !b.empty(); b = batch.take()) {
    taken += b.size();
    for (std::size_t at = 0; at < b.size();) {
      ASSERT_EQ(b[at], 0xEE) << "an unclosed record at " << at;
      const std::size_t n = load_be16(b.data() + at + 1);
      ASSERT_GE(n, 1u);
      ASSERT_LE(n, 10u);
      ASSERT_LE(at + 3 + n + framing.record_suffix(n), b.size());
      contents.insert(contents.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 3),
                      b.begin() + static_cast<std::ptrdiff_t>(at + 3 + n));
      at += 3 + n + framing.record_suffix(n);
    }
  }
  EXPECT_EQ(contents, sent);
  EXPECT_EQ(batch.size(), 0u);
  EXPECT_GT(taken, sent.size());
}

// Without framing the packets lie back to back, in batches of about the size asked for.
TEST(TunnelOutboundBatch, PlainBatchesArePacketsBackToBack) {
  OutboundBatch batch(nullptr, 100);
  Bytes sent;
  for (int i = 0; i < 10; ++i) {
    const Bytes p = packet(30, static_cast<std::uint8_t>(i));
    add(batch, p);
    append(sent, p);
  }
  EXPECT_EQ(batch.size(), sent.size());
  Bytes got;
  for (Bytes b = batch.take(); !b.empty(); b = batch.take()) {
    EXPECT_LE(b.size(), 130u);
    append(got, b);
    batch.recycle(std::move(b));
  }
  EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace pelorus::tunnel
