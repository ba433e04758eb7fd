/*
 * Turns a keyed archive, a flat "$objects" list whose entries refer to each other by UID, into a
 * nested plist value. decode_nka_int_keys parses the bytes and finds the root UID; Decoder then
 * walks the references recursively, choosing by class name whether to rebuild a dictionary,
 * rebuild an array or copy the object. Its counters span the whole walk, so an object reached
 * twice is paid for twice.
 */
#include "services/dvt/archived_objects.hpp"

#include <charconv>
#include <string>

#include "core/pelorus_error.hpp"
#include "plist/codec.hpp"

namespace pelorus::services::dvt {
namespace {

PelorusError malformed(std::string text) { return PelorusError::unexpected_response(std::move(text)); }

// Integer 42 becomes "42" and real 1.5 becomes "1.5", the shortest text that reads back as the
// same number. A key of another type gets its debug text, so its entry is kept.
std::string key_text(const plist::Value& key) {
  if (const auto* text = key.as_string()) return *text;
  if (const auto* integer = key.as_integer()) return integer->to_string();
  if (auto real = key.as_real()) {
    char digits[32];
    auto result = std::to_chars(digits, digits + sizeof digits, *real);
    return std::string(digits, result.ptr);
  }
  return plist::debug(key);
}

// An empty name stands for a missing "$class", an index out of range or a description without a
// name; decode then copies the object as it is.
std::string class_name(const plist::Array& objects, const plist::Dictionary& object) {
  const plist::Value* uid = object.get("$class");
  auto index = uid ? uid->as_uid() : std::nullopt;
  if (!index || index->value >= objects.size()) return {};
  const auto* description = objects[index->value].as_dictionary();
  const std::string* name = description ? description->get_string("$classname") : nullptr;
  return name ? *name : std::string();
}

class Decoder {
 public:
  explicit Decoder(const plist::Array& objects) : objects_(objects) {}

  plist::Value decode(std::uint64_t index, std::size_t depth) {
    // The depth check comes before the recursion, so an array that contains itself ends in an
    // error and not in stack exhaustion.
    if (depth > kMaxArchiveDepth)
      throw malformed("NSKeyedArchive nests deeper than " + std::to_string(kMaxArchiveDepth));
    if (++values_ > kMaxArchiveValues) throw malformed("NSKeyedArchive expands beyond its value limit");
    charge(sizeof(plist::Value));
    const plist::Value& object = resolve(index);
    if (const auto* text = object.as_string(); text && *text == "$null") return plist::Dictionary{};
    const auto* dictionary = object.as_dictionary();
    if (!dictionary) return copied(object);
    const std::string name = class_name(objects_, *dictionary);
    // Substrings let NSMutableDictionary or NSOrderedSet match along with the plain classes.
    if (name.find("Dictionary") != std::string::npos) return decode_dictionary(*dictionary, depth);
    if (name.find("Array") != std::string::npos || name.find("Set") != std::string::npos)
      return decode_array(*dictionary, depth);
    return copied(object);
  }

 private:
  void charge(std::size_t bytes) {
    // copied_ stays at or below the limit, so the subtraction cannot wrap, whereas adding `bytes`
    // first could.
    if (bytes > kMaxArchiveBytes - copied_) throw malformed("NSKeyedArchive expands beyond its byte limit");
    copied_ += bytes;
  }

  // The value as it stands in "$objects", its contents charged: every reference copies it whole.
  const plist::Value& copied(const plist::Value& value) {
    // Charging comes before the caller's copy, so an oversized object is refused before memory is
    // spent on it.
    charge_contents(value);
    return value;
  }

  void charge_contents(const plist::Value& value) {
    if (const auto* text = value.as_string()) {
      charge(text->size());
    } else if (const auto* data = value.as_data()) {
      charge(data->size());
    } else if (const auto* array = value.as_array()) {
      for (const plist::Value& member : *array) {
        charge(sizeof(plist::Value));
        charge_contents(member);
      }
    } else if (const auto* dictionary = value.as_dictionary()) {
      for (const auto& [key, member] : *dictionary) {
        charge(sizeof(plist::Dictionary::Entry) + key.size());
        charge_contents(member);
      }
    }
  }

  // Follows UIDs until something else turns up. The reference points into objects_, so no copy is
  // made here.
  const plist::Value& resolve(std::uint64_t index) {
    for (std::size_t steps = 0;; ++steps) {
      if (index >= objects_.size()) throw malformed("UID index " + std::to_string(index) + " out of bounds");
      auto next = objects_[index].as_uid();
      if (!next) return objects_[index];
      if (steps == kMaxUidChain) throw malformed("NSKeyedArchive UID chain does not end");
      index = next->value;
    }
  }

  plist::Value decode_dictionary(const plist::Dictionary& object, std::size_t depth) {
    const plist::Array* keys = object.get_array("NS.keys");
    const plist::Array* values = object.get_array("NS.objects");
    plist::Dictionary out;
    if (!keys || !values) return out;
    // Surplus keys or values without a partner are ignored.
    const std::size_t pairs = std::min(keys->size(), values->size());
    out.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
      auto key = (*keys)[i].as_uid();
      auto value = (*values)[i].as_uid();
      // A position with a non-UID on either side is dropped as a pair, which keeps later keys with
      // their own values.
      if (!key || !value) continue;
      std::string text = key_text(decode(key->value, depth + 1));
      charge(sizeof(plist::Dictionary::Entry) + text.size());
      // A repeated key keeps its first position and takes the later value.
      out.insert(std::move(text), decode(value->value, depth + 1));
    }
    return out;
  }

  plist::Value decode_array(const plist::Dictionary& object, std::size_t depth) {
    const plist::Array* members = object.get_array("NS.objects");
    plist::Array out;
    if (!members) return out;
    out.reserve(members->size());
    for (const plist::Value& member : *members)
      if (auto uid = member.as_uid()) out.push_back(decode(uid->value, depth + 1));
    return out;
  }

  // Held by reference: the array must outlive the Decoder.
  const plist::Array& objects_;
  std::size_t values_ = 0;
  std::size_t copied_ = 0;
};

}  // namespace

plist::Value decode_nka_int_keys(ByteView bytes) {
  plist::Value root;
  try {
    // The parser's own exception is translated, so callers handle one error type for bad bytes and
    // bad structure.
    root = plist::from_bytes(bytes);
  } catch (const plist::Error& e) {
    throw malformed(std::string("plist parse error: ") + e.what());
  }
  const auto* archive = root.as_dictionary();
  if (!archive) throw malformed("NSKeyedArchive root is not a dict");
  const plist::Array* objects = archive->get_array("$objects");
  if (!objects) throw malformed("missing $objects");
  const plist::Dictionary* top = archive->get_dictionary("$top");
  if (!top) throw malformed("missing $top");
  const plist::Value* uid = top->get("root");
  auto index = uid ? uid->as_uid() : std::nullopt;
  if (!index) throw malformed("missing $top.root UID");
  return decode_nka_object(*objects, index->value);
}

plist::Value decode_nka_object(const plist::Array& objects, std::uint64_t index) {
  // A new Decoder for each call starts the value and byte counts at zero.
  return Decoder(objects).decode(index, 0);
}

}  // namespace pelorus::services::dvt
