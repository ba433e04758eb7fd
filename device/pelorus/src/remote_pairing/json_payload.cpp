/*
 * Maps property-list values to nlohmann JSON and back by a recursive switch on the value's type,
 * and turns JSON into text and text into JSON. The public conversions only start the recursion.
 * The text functions catch the library's own exceptions and rethrow them, so failures in both
 * directions surface as Json-kind PelorusErrors.
 */
#include "remote_pairing/json_payload.hpp"

#include <cmath>

#include "core/pelorus_error.hpp"

namespace pelorus::remote_pairing {
namespace {

using nlohmann::json;

json to_json_at(const plist::Value& value) {
  switch (value.type()) {
    case plist::Type::Boolean:
      return *value.as_boolean();
    case plist::Type::Integer: {
      const plist::Integer& i = *value.as_integer();
      // Only negatives go out signed; the rest go out as unsigned 64-bit numbers, so values above
      // 2^63 - 1 keep their magnitude.
      if (i.negative()) return *i.as_signed();
      return i.bits();
    }
    case plist::Type::Real: {
      double d = *value.as_real();
      // The library would write NaN or infinity as null, silently changing the value.
      if (!std::isfinite(d)) throw PelorusError::json("a non-finite real has no JSON form");
      return d;
    }
    case plist::Type::String:
      return *value.as_string();
    case plist::Type::Array: {
      // Starting from an explicit array keeps an empty one as []; a default-constructed json would
      // come out as null.
      json out = json::array();
      for (const plist::Value& item : *value.as_array()) out.push_back(to_json_at(item));
      return out;
    }
    case plist::Type::Dictionary: {
      json out = json::object();
      for (const auto& [key, item] : *value.as_dictionary()) out[key] = to_json_at(item);
      return out;
    }
    case plist::Type::Data:
      throw PelorusError::json("a data value has no JSON form");
    case plist::Type::Date:
      throw PelorusError::json("a date has no JSON form");
    case plist::Type::Uid:
      break;
  }
  throw PelorusError::json("a UID has no JSON form");
}

plist::Value from_json_at(const json& j, std::size_t depth) {
  // The root has depth 0, so a scalar inside 64 nested arrays passes and one inside 65 is refused.
  if (depth > kMaxJsonDepth)
    throw PelorusError::json("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  switch (j.type()) {
    case json::value_t::boolean:
      return plist::Value(j.get<bool>());
    case json::value_t::number_unsigned:
      return plist::Value(j.get<std::uint64_t>());
    case json::value_t::number_integer:
      return plist::Value(j.get<std::int64_t>());
    case json::value_t::number_float:
      return plist::Value(j.get<double>());
    case json::value_t::string:
      return plist::Value(j.get_ref<const std::string&>());
    case json::value_t::array: {
      plist::Array items;
      items.reserve(j.size());
      for (const json& item : j) items.push_back(from_json_at(item, depth + 1));
      return plist::Value(std::move(items));
    }
    case json::value_t::object: {
      plist::Dictionary dict;
      for (const auto& [key, item] : j.items()) dict.insert(key, from_json_at(item, depth + 1));
      return plist::Value(std::move(dict));
    }
    default:
      break;
  }
  throw PelorusError::json("JSON null has no property-list form");
}

}  // namespace

json to_json(const plist::Value& value) { return to_json_at(value); }

plist::Value from_json(const json& j) { return from_json_at(j, 0); }

std::string dump_compact(const json& j) {
  try {
    return j.dump();
  } catch (const json::exception& e) {
    throw PelorusError::json(e.what());
  }
}

json parse_json(std::string_view text) {
  try {
    // A number too large for a double, such as 1e999, raises out_of_range and not parse_error,
    // hence the catch of the common base class.
    return json::parse(text);
  } catch (const json::exception& e) {
    throw PelorusError::json(e.what());
  }
}

}  // namespace pelorus::remote_pairing
