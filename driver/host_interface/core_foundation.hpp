// The few CoreFoundation types and calls that an audio plug-in and the audio
// server hosting it share: reference-counted strings and UUIDs. Objects made
// by either side may be retained, released and read by the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {

using Boolean = unsigned char;
using CFIndex = long;
using CFTypeRef = const void*;
using CFStringEncoding = std::uint32_t;

// Only the default allocator exists; allocator arguments are ignored.
struct CFAllocator;
using CFAllocatorRef = const CFAllocator*;

inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

enum CFKind : std::uint32_t { kCFKindString = 1, kCFKindUUID = 2 };

// The head of every object. Static objects count their references too, so a
// caller can see what it was handed, but are never freed.
struct CFObjectHeader {
  std::uint32_t kind;
  std::uint32_t isStatic;
  std::atomic<CFIndex> references;
};

struct CFStringObject {
  CFObjectHeader header;
  const char* utf8;  // followed by a 0 byte
  std::size_t length;
};

struct CFUUIDBytes {
  std::uint8_t bytes[16];
};

struct CFUUIDObject {
  CFObjectHeader header;
  CFUUIDBytes value;
};

using CFStringRef = const CFStringObject*;
using CFUUIDRef = const CFUUIDObject*;

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
// Same kind and same contents.
Boolean CFEqual(CFTypeRef a, CFTypeRef b);

// A new string holding a copy of the UTF-8 text; null for other encodings or
// when memory runs out.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
// The string's UTF-8 text, terminated by a 0 byte; null for other encodings.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
// The number of UTF-8 bytes.
CFIndex CFStringGetLength(CFStringRef string);

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef allocator, CFUUIDBytes bytes);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

}  // extern "C"

// A string of static storage, for constants.
template <std::size_t N>
constexpr CFStringObject CFConstantString(const char (&text)[N]) {
  return CFStringObject{{kCFKindString, 1, 1}, text, N - 1};
}
