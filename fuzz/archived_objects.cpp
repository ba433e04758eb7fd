// The lenient reader of the keyed archives instrument channels reply with. Its heap is watched
// while it decodes: an input under 64 KiB that makes it hold more than 64 MiB is a finding.
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "refusal.hpp"
#include "services/dvt/archived_objects.hpp"

namespace {

constexpr std::size_t kLargestInput = 64 * 1024;
constexpr std::int64_t kMostHeld = 64 * 1024 * 1024;

std::atomic<bool> watching{false};
std::atomic<std::int64_t> held{0};

void on_malloc(const volatile void*, std::size_t size) {
  if (!watching || (held += static_cast<std::int64_t>(size)) <= kMostHeld) return;
  constexpr char kSaid[] = "archived_objects: the reader holds more than 64 MiB for an input under 64 KiB\n";
  (void)::write(2, kSaid, sizeof kSaid - 1);
  std::abort();
}

void on_free(const volatile void* block) {
  if (watching) held -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  std::optional<plist::Value> decoded;
  held = 0;
  watching = size < kLargestInput;
  valtric::fuzz::decode_or_refuse(
      [&] { decoded = services::dvt::decode_nka_int_keys(valtric::fuzz::input(data, size)); });
  watching = false;
  if (decoded) (void)plist::debug(*decoded);
  return 0;
}
