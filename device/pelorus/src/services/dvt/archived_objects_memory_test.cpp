// What the lenient archive reader costs in memory on archives made to expand: the heap it holds at
// its peak, counted by this program's own operator new (sanitizer builds count with their own
// allocator, and the fuzz target watches them there).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/pelorus_error.hpp"
#include "plist/codec.hpp"
#include "services/dvt/archived_objects.hpp"
#include "tests/support/dvt/expanding_archives.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Clang answers through __has_feature and GCC through the __SANITIZE_ macros below. The two
// definitions are identical, so meeting both is legal.
#define VALTRIC_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VALTRIC_SANITIZED_HEAP 1
#endif

namespace {

// Constant-initialized, so allocations made by static constructors before main are counted
// correctly.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

}  // namespace

#ifndef VALTRIC_SANITIZED_HEAP
// Replaces the global operator for the whole program; the default array form calls it too. The
// usable size is counted, not the requested one, because delete can recover it from the pointer
// alone.
void* operator new(std::size_t size) {
  // malloc(0) may return null, which the next line would take for exhaustion.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  const std::size_t now = live_bytes += malloc_usable_size(block);
  std::size_t peak = peak_bytes.load();
  // A failed exchange reloads `peak`, so the loop ends once this thread has stored its figure or
  // another has stored one at least as high.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void operator delete(void* block) noexcept {
  if (!block) return;
  // The size must be read before free, while the block is still valid.
  live_bytes -= malloc_usable_size(block);
  std::free(block);
}

// Compilers may call the sized form, so it must go through the same count.
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
#endif

namespace pelorus::services::dvt {
namespace {

using plist::Array;
using plist::Dictionary;
using plist::Uid;
using plist::Value;

using dvt_testing::archive_of;
using dvt_testing::classed;
using dvt_testing::doubling;
using dvt_testing::references;
using dvt_testing::shared_by_an_array;

constexpr std::size_t kLargestInput = 64 * 1024;
// Four times kMaxArchiveBytes, which leaves room for memory the decoder does not charge, such as
// the parsed archive itself.
constexpr std::size_t kMostHeld = 64 * 1024 * 1024;

// A dictionary of `count` distinct keys, every value the same text of `leaf` bytes.
Bytes many_keys_one_value(std::size_t count, std::size_t leaf) {
  // Slot 1 is a placeholder for the root, filled in once the keys are known. The class is at 2,
  // the shared text at 3, and the keys start at 4.
  Array objects{"$null", Value(), classed("NSMutableDictionary"), std::string(leaf, 'v')};
  Array keys;
  for (std::size_t i = 0; i < count; ++i) {
    // The size before the push is the index the key is about to get.
    keys.push_back(Uid{objects.size()});
    objects.push_back("k" + std::to_string(i));
  }
  objects[1] = Dictionary{{"$class", Uid{2}}, {"NS.keys", std::move(keys)}, {"NS.objects", references(3, count)}};
  return archive_of(std::move(objects));
}

TEST(ArchivedObjectsMemory, ArchivesMadeToExpandStayWithinTheirBound) {
#ifdef VALTRIC_SANITIZED_HEAP
  GTEST_SKIP() << "the sanitizer's allocator is in place of the counting one";
#endif
  const struct {
    const char* name;
    Bytes archive;
  } cases[] = {
      {"a long text shared by every member", shared_by_an_array(std::string(30'000, 't'), 4'000)},
      {"data shared by every member", shared_by_an_array(Bytes(40'000, 0xAB), 3'000)},
      {"an object of no known class, copied whole at every reference",
       shared_by_an_array(Dictionary{{"blob", Bytes(30'000, 1)}, {"more", Array(500, Value(7))}}, 3'000)},
      {"arrays that double at every level down to a text", doubling(2'000)},
      {"many keys naming one long value", many_keys_one_value(2'000, 12'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.archive.size(), kLargestInput);
    const std::size_t before = live_bytes;
    // Restarts the peak at the current level, so the archives already built and earlier cases do
    // not count.
    peak_bytes = before;
    // Decoding and refusal both pass; the memory held is what matters. The last case, for one,
    // would copy 2000 * 12000 = 24000000 bytes, over the limit of 16777216, and is refused.
    try {
      const Value decoded = decode_nka_int_keys(c.archive);
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), PelorusError::Kind::UnexpectedResponse) << e.display();
    }
    EXPECT_LT(peak_bytes - before, kMostHeld);
    // Without this, a replaced operator new that was not in use would leave the difference at 0
    // and pass the check above.
    EXPECT_GT(peak_bytes - before, c.archive.size()) << "the counting allocator saw the decoding";
  }
}

TEST(ArchivedObjectsMemory, AnArchiveThatWouldCopyTooMuchIsRefused) {
  try {
    // 4000 copies of 30000 bytes come to 120000000, far over the limit; the 100 copies of 1000
    // bytes further down stay well inside it.
    decode_nka_int_keys(shared_by_an_array(std::string(30'000, 't'), 4'000));
    ADD_FAILURE() << "decoded";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.display(), "unexpected response from device: NSKeyedArchive expands beyond its byte limit");
  }
  // Sharing within the bound is fine.
  const Value decoded = decode_nka_int_keys(shared_by_an_array(std::string(1'000, 't'), 100));
  ASSERT_NE(decoded.as_array(), nullptr);
  EXPECT_EQ(decoded.as_array()->size(), 100u);
}

}  // namespace
}  // namespace pelorus::services::dvt
