// Property-list payloads to and from the JSON that RemotePairing carries.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "plist/value.hpp"

namespace pelorus::remote_pairing {

// Deeper JSON is refused when read.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Objects come out with their keys in ascending byte order. Data, dates, UIDs
// and non-finite reals have no JSON form: PelorusError (Json).
nlohmann::json to_json(const plist::Value& value);

// Null, and nesting beyond kMaxJsonDepth: PelorusError (Json).
plist::Value from_json(const nlohmann::json& json);

// Compact text; PelorusError (Json) when a string is not UTF-8.
std::string dump_compact(const nlohmann::json& json);

// PelorusError (Json) when `text` is not JSON.
nlohmann::json parse_json(std::string_view text);

}  // namespace pelorus::remote_pairing
