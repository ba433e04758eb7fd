// Keyed archives made to expand: small as bytes, far larger once their shared objects are
// decoded, for the archive reader's memory tests and the fuzz seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/bytes.hpp"
#include "plist/codec.hpp"
#include "plist/value.hpp"

namespace pelorus::dvt_testing {

// A class entry of an archive.
inline plist::Value classed(const char* name) { return plist::Dictionary{{"$classname", name}}; }

// An archive of `objects` whose root is object 1.
inline Bytes archive_of(plist::Array objects) {
  return plist::to_binary(plist::Dictionary{{"$archiver", "NSKeyedArchiver"},
                                            {"$version", 100000},
                                            {"$objects", std::move(objects)},
                                            {"$top", plist::Dictionary{{"root", plist::Uid{1}}}}});
}

// `count` references to object `to`.
inline plist::Array references(std::uint64_t to, std::size_t count) {
  return plist::Array(count, plist::Value(plist::Uid{to}));
}

// Object 1, an array naming object 3 `count` times; object 2 its class; object 3 `shared`.
inline Bytes shared_by_an_array(plist::Value shared, std::size_t count) {
  return archive_of({"$null", plist::Dictionary{{"$class", plist::Uid{2}}, {"NS.objects", references(3, count)}},
                     classed("NSArray"), std::move(shared)});
}

// 24 arrays each naming the next twice, the last naming a text of `leaf` bytes.
inline Bytes doubling(std::size_t leaf) {
  plist::Array objects{"$null"};
  constexpr std::uint64_t kLevels = 24, kClass = kLevels + 1, kLeaf = kLevels + 2;
  for (std::uint64_t i = 1; i <= kLevels; ++i) {
    const std::uint64_t next = i == kLevels ? kLeaf : i + 1;
    objects.push_back(plist::Dictionary{{"$class", plist::Uid{kClass}},
                                        {"NS.objects", plist::Array{plist::Uid{next}, plist::Uid{next}}}});
  }
  objects.push_back(classed("NSArray"));
  objects.push_back(std::string(leaf, 'x'));
  return archive_of(std::move(objects));
}

}  // namespace pelorus::dvt_testing
