#include "core_foundation.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

CFObjectHeader* header(CFTypeRef object) { return static_cast<CFObjectHeader*>(const_cast<void*>(object)); }

}  // namespace

extern "C" {

CFTypeRef CFRetain(CFTypeRef object) {
  if (object) header(object)->references.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void CFRelease(CFTypeRef object) {
  if (!object) return;
  CFObjectHeader* h = header(object);
  if (h->references.fetch_sub(1, std::memory_order_acq_rel) != 1 || h->isStatic) return;
  // A heap object and its contents are one block.
  std::free(h);
}

CFIndex CFGetRetainCount(CFTypeRef object) {
  return object ? header(object)->references.load(std::memory_order_relaxed) : 0;
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b) return 1;
  if (!a || !b || header(a)->kind != header(b)->kind) return 0;
  if (header(a)->kind == kCFKindString) {
    auto x = static_cast<CFStringRef>(a);
    auto y = static_cast<CFStringRef>(b);
    return x->length == y->length && std::memcmp(x->utf8, y->utf8, x->length) == 0;
  }
  auto x = static_cast<CFUUIDRef>(a);
  auto y = static_cast<CFUUIDRef>(b);
  return std::memcmp(x->value.bytes, y->value.bytes, sizeof x->value.bytes) == 0;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (!text || encoding != kCFStringEncodingUTF8) return nullptr;
  const std::size_t length = std::strlen(text);
  void* block = std::malloc(sizeof(CFStringObject) + length + 1);
  if (!block) return nullptr;
  char* copy = static_cast<char*>(block) + sizeof(CFStringObject);
  std::memcpy(copy, text, length + 1);
  return new (block) CFStringObject{{kCFKindString, 0, 1}, copy, length};
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
  return string && encoding == kCFStringEncodingUTF8 ? string->utf8 : nullptr;
}

CFIndex CFStringGetLength(CFStringRef string) { return string ? static_cast<CFIndex>(string->length) : 0; }

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
  void* block = std::malloc(sizeof(CFUUIDObject));
  if (!block) return nullptr;
  return new (block) CFUUIDObject{{kCFKindUUID, 0, 1}, bytes};
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) { return uuid ? uuid->value : CFUUIDBytes{}; }

}  // extern "C"
