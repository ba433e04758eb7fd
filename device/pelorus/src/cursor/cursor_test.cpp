/*
 * Checks a cursor that reads a fixed byte buffer: bounds, position, byte order, fixed-size takes
 * and the text dump. The tests share kEight, whose bytes equal their index plus one, so an
 * expected value shows which bytes were read. Within a test the calls build on each other, because
 * a successful read moves the position that the next line relies on. A read that does not fit
 * yields nothing and leaves the position alone.
 */
#include "cursor/cursor.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace pelorus::cursor {
namespace {

const Bytes kEight = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(Cursor, ReadsThatDoNotFitLeaveThePosition) {
  struct Case {
    std::size_t start;
    std::size_t count;
    bool fits;
  };
  // The last case would wrap: 3 plus the largest size_t is 2, which looks as if it fits if only
  // the sum is compared with the length. A read of 0 bytes at the very end, {8, 0}, does fit.
  const Case cases[] = {
      {6, 4, false}, {6, 2, true}, {0, 8, true},
      {0, 9, false}, {8, 0, true}, {3, std::numeric_limits<std::size_t>::max(), false},
  };
  for (const auto& c : cases) {
    Cursor cursor(kEight);
    ASSERT_TRUE(cursor.read(c.start));
    auto got = cursor.read(c.count);
    EXPECT_EQ(got.has_value(), c.fits) << c.start << "+" << c.count;
    EXPECT_EQ(cursor.position(), c.fits ? c.start + c.count : c.start);
    if (got) {
      EXPECT_EQ(got->size(), c.count);
    }
  }
}

TEST(Cursor, PeekAndRangesDoNotMoveUnlessTheyRead) {
  Cursor cursor(kEight);
  // Begin and end come from two separate peeks, so both must view the same bytes from the same
  // position.
  EXPECT_EQ(Bytes(cursor.peek(2)->begin(), cursor.peek(2)->end()), (Bytes{1, 2}));
  EXPECT_EQ(cursor.position(), 0u);
  ASSERT_TRUE(cursor.read_to(3));
  EXPECT_EQ(cursor.position(), 3u);
  EXPECT_FALSE(cursor.read_to(2)) << "an end before the position";
  EXPECT_FALSE(cursor.peek_to(9)) << "an end past the buffer";
  // The argument is an absolute end, not a count: from position 3 to 5 makes two bytes.
  EXPECT_EQ(cursor.peek_to(5)->size(), 2u);
  EXPECT_EQ(cursor.position(), 3u);
  EXPECT_EQ(cursor.read_to(3)->size(), 0u);
  EXPECT_FALSE(cursor.read_assert_zero(6));
  // The byte taken here is 0x04, so success does not mean it was zero. The position moves to 4,
  // which leaves four bytes for remaining(), and that call consumes them.
  EXPECT_TRUE(cursor.read_assert_zero(1));
  EXPECT_EQ(cursor.remaining().size(), 4u);
  EXPECT_EQ(cursor.position(), 8u);
  EXPECT_FALSE(cursor.is_empty()) << "read to its end, the buffer still is not empty";
  EXPECT_TRUE(Cursor(ByteView()).is_empty());
}

TEST(Cursor, IntegersAndFloatsInBothByteOrders) {
  Cursor be(kEight), le(kEight);
  EXPECT_EQ(be.read_be_u16(), 0x0102);
  EXPECT_EQ(le.read_le_u16(), 0x0201);
  EXPECT_EQ(be.read_be_u32(), 0x03040506u);
  EXPECT_EQ(le.read_le_u32(), 0x06050403u);
  EXPECT_FALSE(be.read_be_u64()) << "only two bytes left";
  EXPECT_EQ(be.position(), 6u);
  EXPECT_EQ(Cursor(kEight).read_be_u64(), 0x0102030405060708u);
  EXPECT_EQ(Cursor(kEight).read_le_u64(), 0x0807060504030201u);

  Bytes sixteen(16);
  for (std::size_t i = 0; i < 16; ++i) sixteen[i] = static_cast<std::uint8_t>(i + 1);
  const U128 high = U128{0x0102030405060708u} << 64;
  EXPECT_TRUE(Cursor(sixteen).read_be_u128() == (high | 0x090A0B0C0D0E0F10u));
  EXPECT_TRUE(Cursor(sixteen).read_le_u128() == ((U128{0x100F0E0D0C0B0A09u} << 64) | 0x0807060504030201u));
  EXPECT_FALSE(Cursor(kEight).read_le_u128());

  // 1.5 is 0x3FC00000 as an IEEE 754 single.
  const Bytes one_and_half_be = {0x3F, 0xC0, 0x00, 0x00};
  const Bytes one_and_half_le = {0x00, 0x00, 0xC0, 0x3F};
  EXPECT_EQ(Cursor(one_and_half_be).read_be_f32(), 1.5f);
  EXPECT_EQ(Cursor(one_and_half_le).read_le_f32(), 1.5f);
  const Bytes minus = {0xFF};
  EXPECT_EQ(Cursor(minus).read_i8(), -1);
  EXPECT_FALSE(Cursor(ByteView()).read_i8());
}

TEST(Cursor, FixedSizeTakes) {
  Bytes forty(40, 0xAB);
  Cursor cursor(forty);
  EXPECT_TRUE(cursor.take_32());
  EXPECT_TRUE(cursor.take_4());
  EXPECT_TRUE(cursor.take_3());
  // 32 + 4 + 3 = 39 of the 40 bytes are gone, so each larger take must fail without using the last
  // one.
  EXPECT_FALSE(cursor.take_2());
  EXPECT_FALSE(cursor.take_8());
  EXPECT_FALSE(cursor.take_20());
  EXPECT_EQ(cursor.position(), 39u);
}

TEST(Cursor, RevealMarksThePositionInEveryLine) {
  const Bytes bytes = {'A', 'B', 0x00, 'D', 'E'};
  Cursor cursor(bytes);
  // Position 2 with one byte on either side shows 42, [00] and 44; the 41 at index 0 stays out.
  cursor.read(2);
  const std::string text = cursor.reveal_text(1);
  std::istringstream lines(text);
  std::string heading, hex, ascii, offset;
  std::getline(lines, heading);
  std::getline(lines, hex);
  std::getline(lines, ascii);
  std::getline(lines, offset);
  EXPECT_EQ(heading, "Reveal around pos 2 (1 bytes):");
  EXPECT_EQ(hex.rfind("Hex:", 0), 0u);
  EXPECT_NE(hex.find("42"), std::string::npos);
  EXPECT_NE(hex.find("[00]"), std::string::npos);
  EXPECT_NE(hex.find("44"), std::string::npos);
  EXPECT_EQ(hex.find("41"), std::string::npos) << "outside the window";
  EXPECT_NE(ascii.find("[.]"), std::string::npos);
  EXPECT_NE(offset.find("-1"), std::string::npos);
  EXPECT_NE(offset.find("[0]"), std::string::npos);
  // The columns line up: the marked cell ends at the same place in all three lines.
  EXPECT_EQ(hex.find("]"), ascii.find("]"));
  EXPECT_EQ(hex.find("]"), offset.find("]"));
  std::ostringstream out;
  cursor.reveal(1, out);
  EXPECT_EQ(out.str(), text);
}

}  // namespace
}  // namespace pelorus::cursor
