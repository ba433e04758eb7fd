// Walking nested dictionaries of RemotePairing payloads.
#pragma once

#include <initializer_list>
#include <string_view>

#include "plist/value.hpp"

namespace pelorus::remote_pairing {

// The value under `keys`, each naming a dictionary entry; nullptr when a step is missing.
inline const plist::Value* at_path(const plist::Value& root, std::initializer_list<std::string_view> keys) {
  const plist::Value* at = &root;
  for (std::string_view key : keys) {
    const plist::Dictionary* dict = at->as_dictionary();
    if (!dict) return nullptr;
    at = dict->get(key);
    if (!at) return nullptr;
  }
  return at;
}

}  // namespace pelorus::remote_pairing
