#include "platform/dnssd/txt_record.hpp"

#include <algorithm>

namespace valtric::platform::dnssd {

std::map<std::string, Bytes> txtDictionary(const Bytes& record) {
  std::map<std::string, Bytes> entries;
  std::size_t at = 0;
  while (at < record.size()) {
    const std::size_t length = record[at++];
    if (length > record.size() - at) break;
    const auto begin = record.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = begin + static_cast<std::ptrdiff_t>(length);
    at += length;
    const auto equals = std::find(begin, end, std::uint8_t{'='});
    if (equals == begin) continue;
    std::string key(begin, equals);
    entries.try_emplace(std::move(key), equals == end ? Bytes{} : Bytes(equals + 1, end));
  }
  return entries;
}

}  // namespace valtric::platform::dnssd
