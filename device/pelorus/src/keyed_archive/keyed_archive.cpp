/*
 * Converts property-list values to keyed archives and back. An archive is a flat table of objects
 * that refer to each other by index, with index 0 standing for nil. Encoder walks a value tree and
 * fills the table, then finish wraps it in the outer dictionary; Decoder starts at the root
 * reference and expands the table into a tree again. Because several references may share one
 * entry, the decoder counts depth, values and copied bytes as it goes. Errors from the plist codec
 * are rethrown as KeyedArchiveError, so callers handle one type.
 */
#include "keyed_archive/keyed_archive.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "core/pelorus_error.hpp"
#include "plist/codec.hpp"

namespace pelorus::keyed_archive {
namespace {

constexpr std::uint64_t kVersion = 100000;
constexpr const char* kArchiver = "NSKeyedArchiver";
constexpr const char* kNull = "$null";

// Serves one archive: call encode for the root, then finish, which moves the table out and leaves
// the encoder spent.
class Encoder {
 public:
  // Slot 0 is taken first, so no real object can get the index that means nil.
  Encoder() { objects_.emplace_back(kNull); }

  plist::Uid encode(const plist::Value& value, std::size_t depth) {
    if (depth > kMaxDepth) throw KeyedArchiveError("value nested too deep to archive");
    const plist::Uid uid{objects_.size()};
    // The slot is reserved before any child is encoded, so a container comes before its contents.
    // For [[1], [2]] the outer array gets 1, the first inner array 2, the number 3, the NSArray
    // class 4, the second inner array 5 and its number 6.
    objects_.emplace_back();
    plist::Value object = std::visit(
        [&](const auto& v) -> plist::Value {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, plist::Array>) {
            plist::Array refs;
            refs.reserve(v.size());
            for (const auto& item : v) refs.emplace_back(encode(item, depth + 1));
            plist::Dictionary d;
            d.insert("NS.objects", std::move(refs));
            d.insert("$class", class_uid("NSArray"));
            return d;
          } else if constexpr (std::is_same_v<T, plist::Dictionary>) {
            plist::Array keys, values;
            // Two passes in the same order put all the keys in the table ahead of the values,
            // while position i in one list still matches position i in the other.
            for (const auto& [k, item] : v) keys.emplace_back(encode(plist::Value(k), depth + 1));
            for (const auto& [k, item] : v) values.emplace_back(encode(item, depth + 1));
            plist::Dictionary d;
            d.insert("NS.keys", std::move(keys));
            d.insert("NS.objects", std::move(values));
            d.insert("$class", class_uid("NSDictionary"));
            return d;
          } else if constexpr (std::is_same_v<T, plist::Date>) {
            plist::Dictionary d;
            d.insert("NS.time", v.seconds_since_2001);
            d.insert("$class", class_uid("NSDate"));
            return d;
          } else if constexpr (std::is_same_v<T, plist::Uid>) {
            // Inside an archive a UID means a reference, so a stored one could not be told apart
            // from a link to another entry.
            throw KeyedArchiveError("a UID cannot be archived");
          } else {
            return plist::Value(v);
          }
        },
        value.storage());
    // Stored by index because the recursive calls append to objects_ and may move its elements; a
    // reference taken at reservation time could dangle.
    objects_[uid.value] = std::move(object);
    return uid;
  }

  plist::Value finish(plist::Uid root) {
    plist::Dictionary top;
    top.insert("root", root);
    plist::Dictionary archive;
    archive.insert("$version", kVersion);
    archive.insert("$archiver", kArchiver);
    archive.insert("$top", std::move(top));
    archive.insert("$objects", std::move(objects_));
    return archive;
  }

 private:
  // Writes a class entry on first use and returns the same index afterwards. Containers ask for it
  // once their members are encoded, so the entry lands after the first such object's members.
  plist::Uid class_uid(const std::string& name) {
    if (auto it = classes_.find(name); it != classes_.end()) return it->second;
    const plist::Uid uid{objects_.size()};
    plist::Dictionary cls;
    cls.insert("$classname", name);
    cls.insert("$classes", plist::Array{plist::Value(name), plist::Value("NSObject")});
    objects_.emplace_back(std::move(cls));
    classes_.emplace(name, uid);
    return uid;
  }

  plist::Array objects_;
  std::map<std::string, plist::Uid> classes_;
};

// Borrows the object table, which must outlive the decoder. The two counters run over the whole
// decode and are never reset, so an entry reached through ten references is paid for ten times.
class Decoder {
 public:
  explicit Decoder(const plist::Array& objects) : objects_(objects) {}

  // Nothing for a nil reference.
  std::optional<plist::Value> decode(const plist::Value& reference, std::size_t depth) {
    const auto uid = reference.as_uid();
    if (!uid) throw KeyedArchiveError("expected an object reference");
    // This also ends cycles: an array that contains itself recurses until depth 65 and is refused.
    if (depth > kMaxDepth) throw KeyedArchiveError("archive nested too deep");
    // Counted for each reference followed, nil ones included, so a long list of nils also uses up
    // the allowance.
    if (++produced_ > kMaxValues) throw KeyedArchiveError("archive expands to too many values");
    if (uid->value >= objects_.size()) throw KeyedArchiveError("object reference out of range");
    // Index 0 is nil whatever the slot contains; its content is not looked at.
    if (uid->value == 0) return std::nullopt;
    const plist::Value& object = objects_[uid->value];
    switch (object.type()) {
      case plist::Type::Dictionary:
        return decode_object(*object.as_dictionary(), depth);
      case plist::Type::Array:
      case plist::Type::Uid:
        throw KeyedArchiveError("object entry is not an object or a plain value");
      default:
        charge(object);
        return object;
    }
  }

 private:
  std::optional<plist::Value> decode_object(const plist::Dictionary& object, std::size_t depth) {
    const plist::Value* class_ref = object.get("$class");
    if (!class_ref) throw KeyedArchiveError("object without $class");
    const auto [name, classes] = class_of(*class_ref);
    // Charged for every object, as class_of copies the name each time even when the table holds it
    // once.
    charge_bytes(name.size());
    // Matches any name in the class list, so a class listed as NSMutableArray, NSArray, NSObject
    // is decoded as an array.
    auto is = [&classes = classes](std::initializer_list<const char*> names) {
      return std::any_of(classes.begin(), classes.end(), [&](const std::string& c) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return c == n; });
      });
    };
    if (is({"NSDictionary"})) return decode_dictionary(object, depth);
    if (is({"NSArray", "NSSet", "NSOrderedSet"})) return decode_list(member_array(object, "NS.objects"), depth);
    if (is({"NSString"})) return charge(plain(object, "NS.string", plist::Type::String));
    if (is({"NSData"})) return charge(plain(object, "NS.data", plist::Type::Data));
    if (is({"NSDate"})) {
      // Only a real is accepted; an integer NS.time is refused by plain.
      const plist::Value& time = plain(object, "NS.time", plist::Type::Real);
      return plist::Value(plist::Date{*time.as_real()});
    }
    if (is({"NSNull"})) return std::nullopt;
    plist::Dictionary out;
    for (const auto& [key, member] : object) {
      if (key == "$class") continue;
      charge_bytes(key.size());
      if (auto v = decode_member(member, depth)) out.insert(key, std::move(*v));
    }
    out.insert("$classname", name);
    return out;
  }

  // References are followed, and so is a non-empty array made up entirely of references. Any other
  // member is copied as it stands, which is why it is counted and charged here instead of in
  // decode.
  std::optional<plist::Value> decode_member(const plist::Value& member, std::size_t depth) {
    if (member.as_uid()) return decode(member, depth + 1);
    if (const auto* items = member.as_array()) {
      const bool all_refs = std::all_of(items->begin(), items->end(), [](const plist::Value& v) { return v.as_uid(); });
      if (all_refs && !items->empty()) return decode_list(*items, depth);
    }
    if (++produced_ > kMaxValues) throw KeyedArchiveError("archive expands to too many values");
    charge(member);
    return member;
  }

  // Counts the bytes a copy of `value` costs against kMaxBytes.
  const plist::Value& charge(const plist::Value& value) {
    // The fixed size is charged for every node, so numbers and empty containers cost something
    // too.
    charge_bytes(sizeof(plist::Value));
    if (const auto* s = value.as_string())
      charge_bytes(s->size());
    else if (const auto* d = value.as_data())
      charge_bytes(d->size());
    else if (const auto* a = value.as_array())
      for (const auto& v : *a) charge(v);
    else if (const auto* m = value.as_dictionary())
      for (const auto& [k, v] : *m) {
        charge_bytes(k.size());
        charge(v);
      }
    return value;
  }

  void charge_bytes(std::size_t n) {
    // copied_ never exceeds kMaxBytes, so the subtraction cannot wrap, whereas copied_ + n could
    // overflow for a huge n.
    if (n > kMaxBytes - copied_) throw KeyedArchiveError("archive expands to too many bytes");
    copied_ += n;
  }

  plist::Value decode_list(const plist::Array& refs, std::size_t depth) {
    plist::Array out;
    // The reservation is capped at the number of values a decode may produce.
    out.reserve(std::min(refs.size(), kMaxValues));
    // Nil elements are dropped, so the result can be shorter than the list: references to 42 and
    // to nil give [42].
    for (const auto& ref : refs)
      if (auto v = decode(ref, depth + 1)) out.push_back(std::move(*v));
    return out;
  }

  plist::Value decode_dictionary(const plist::Dictionary& object, std::size_t depth) {
    const plist::Array& keys = member_array(object, "NS.keys");
    const plist::Array& values = member_array(object, "NS.objects");
    if (keys.size() != values.size()) throw KeyedArchiveError("dictionary keys and objects differ in number");
    plist::Dictionary out;
    // Both halves are decoded before a pair is dropped for a nil key or value, so a malformed
    // value is refused even under a nil key.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto key = decode(keys[i], depth + 1);
      if (key && !key->as_string()) throw KeyedArchiveError("dictionary key is not a string");
      auto value = decode(values[i], depth + 1);
      if (key && value) out.insert(*key->as_string(), std::move(*value));
    }
    return out;
  }

  std::pair<std::string, std::vector<std::string>> class_of(const plist::Value& reference) {
    const auto uid = reference.as_uid();
    if (!uid || uid->value == 0 || uid->value >= objects_.size()) throw KeyedArchiveError("bad $class reference");
    const auto* cls = objects_[uid->value].as_dictionary();
    const std::string* name = cls ? cls->get_string("$classname") : nullptr;
    if (!name) throw KeyedArchiveError("class entry without $classname");
    // The object's own name goes in first, so an entry without $classes still matches by
    // $classname. Items of $classes that are not strings are skipped.
    std::vector<std::string> names{*name};
    if (const auto* list = cls->get_array("$classes"))
      for (const auto& c : *list)
        if (const auto* s = c.as_string()) names.push_back(*s);
    return {*name, std::move(names)};
  }

  static const plist::Array& member_array(const plist::Dictionary& object, const char* key) {
    const auto* a = object.get_array(key);
    if (!a) throw KeyedArchiveError(std::string("object without ") + key);
    return *a;
  }

  // A missing member and one of the wrong type give the same message. The result refers into the
  // object table and is not a copy.
  static const plist::Value& plain(const plist::Dictionary& object, const char* key, plist::Type type) {
    const auto* v = object.get(key);
    if (!v || v->type() != type) throw KeyedArchiveError(std::string("object without ") + key);
    return *v;
  }

  const plist::Array& objects_;
  std::size_t produced_ = 0;
  std::size_t copied_ = 0;
};

}  // namespace

std::string KeyedArchiveError::debug() const { return "KeyedArchiveError(" + debug_quote(what()) + ")"; }

Bytes archive(const plist::Value& value) {
  Encoder encoder;
  // Outside the try block because encode already throws KeyedArchiveError; only writing the plist
  // needs its errors translated.
  const plist::Uid root = encoder.encode(value, 0);
  try {
    return plist::to_binary(encoder.finish(root));
  } catch (const plist::Error& e) {
    throw KeyedArchiveError(std::string("cannot write archive: ") + e.what());
  }
}

// Checks the outer dictionary, then decodes from the root entry of $top. $version and $archiver
// are not consulted. A nil root is an error, as there would be no value to return.
plist::Value unarchive(ByteView bytes) {
  plist::Value top;
  try {
    top = plist::from_bytes(bytes);
  } catch (const plist::Error& e) {
    throw KeyedArchiveError(std::string("not a property list: ") + e.what());
  }
  const auto* archive = top.as_dictionary();
  if (!archive) throw KeyedArchiveError("archive is not a dictionary");
  const auto* objects = archive->get_array("$objects");
  const auto* top_entry = archive->get_dictionary("$top");
  if (!objects || !top_entry) throw KeyedArchiveError("archive without $objects or $top");
  const plist::Value* root = top_entry->get("root");
  if (!root) throw KeyedArchiveError("archive without a root object");
  // The decoder points into top, so top has to stay alive and unchanged until decoding is done.
  Decoder decoder(*objects);
  auto value = decoder.decode(*root, 0);
  if (!value) throw KeyedArchiveError("archive root is nil");
  return std::move(*value);
}

}  // namespace pelorus::keyed_archive
