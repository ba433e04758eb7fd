// What the phone sends on a live-link pipe: the hello, then frames (a kind and a 3-byte length),
// with the answers' receipts among the status texts.
#include <array>
#include <span>

#include "live/live_answer.hpp"
#include "live/live_kind.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valtric::live;
  if (size < helloSize) return 0;
  const Hello hello = readHello(std::span<const std::uint8_t, helloSize>(data, helloSize));
  const bool picture = hello.mode == newPicture || hello.mode == rejoinPicture;
  std::size_t at = helloSize;
  while (size - at >= headerSize) {
    const auto header = checkHeader(std::span<const std::uint8_t, headerSize>(data + at, headerSize), picture);
    if (!header) break;
    at += headerSize;
    if (header->length > size - at) break;
    const ByteView payload(data + at, header->length);
    at += header->length;
    if (const auto kind = liveKindFrom(header->kind)) {
      if (header->length > receiveLimit(*kind)) __builtin_trap();
      (void)LiveAnswer::decode(payload);
      (void)LiveAnswer::acknowledged(payload);
    }
  }
  return 0;
}
