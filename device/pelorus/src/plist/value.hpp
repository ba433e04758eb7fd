// Property-list values: the model every lockdown-style service exchanges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.hpp"

namespace pelorus::plist {

// A reader or writer failure.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A string that is not valid UTF-8 met by a writer.
class InvalidUtf8 : public Error {
 public:
  using Error::Error;
};

// A 64-bit integer that is either signed or unsigned; non-negative values are both.
class Integer {
 public:
  constexpr Integer() = default;
  static constexpr Integer from_signed(std::int64_t v) { return Integer(static_cast<std::uint64_t>(v), v < 0); }
  static constexpr Integer from_unsigned(std::uint64_t v) { return Integer(v, false); }

  std::optional<std::int64_t> as_signed() const {
    if (negative_ || bits_ <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(bits_);
    return std::nullopt;
  }
  std::optional<std::uint64_t> as_unsigned() const {
    if (negative_) return std::nullopt;
    return bits_;
  }
  bool negative() const { return negative_; }
  std::uint64_t bits() const { return bits_; }
  std::string to_string() const;  // decimal

  friend bool operator==(const Integer&, const Integer&) = default;

 private:
  constexpr Integer(std::uint64_t bits, bool negative) : bits_(bits), negative_(negative) {}
  std::uint64_t bits_ = 0;
  bool negative_ = false;
};

// A point in time, as seconds since 2001-01-01T00:00:00Z (Apple's reference date).
struct Date {
  double seconds_since_2001 = 0;

  static constexpr double kUnixOffset = 978307200.0;
  static Date from_unix_seconds(double unix_seconds) { return {unix_seconds - kUnixOffset}; }
  double unix_seconds() const { return seconds_since_2001 + kUnixOffset; }
  // "2020-01-01T00:00:00Z" (whole seconds, rounded down).
  std::string to_iso8601() const;

  friend bool operator==(const Date&, const Date&) = default;
};

// A keyed-archive object reference.
struct Uid {
  std::uint64_t value = 0;
  friend bool operator==(const Uid&, const Uid&) = default;
};

class Value;
using Array = std::vector<Value>;

// Text keys to values, in insertion order.
class Dictionary {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  Dictionary();
  Dictionary(std::initializer_list<Entry> entries);
  Dictionary(const Dictionary&);
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(const Dictionary&);
  Dictionary& operator=(Dictionary&&) noexcept;
  ~Dictionary();

  // Sets `key`; a key already present keeps its place and takes the new value.
  void insert(std::string key, Value value);
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  bool erase(std::string_view key);
  void reserve(std::size_t entries);

  // Typed look-ups: nullptr / nothing when the key is absent or holds another type.
  const std::string* get_string(std::string_view key) const;
  const Dictionary* get_dictionary(std::string_view key) const;
  const Array* get_array(std::string_view key) const;
  const Bytes* get_data(std::string_view key) const;
  std::optional<bool> get_boolean(std::string_view key) const;
  std::optional<std::uint64_t> get_unsigned(std::string_view key) const;
  std::optional<std::int64_t> get_signed(std::string_view key) const;

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  friend bool operator==(const Dictionary& a, const Dictionary& b);

 private:
  static constexpr std::size_t kIndexedFrom = 32;
  std::optional<std::size_t> position(std::string_view key) const;

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // empty below kIndexedFrom entries
};

enum class Type { Array, Dictionary, Boolean, Data, Date, Real, Integer, String, Uid };

class Value {
 public:
  using Storage = std::variant<Array, Dictionary, bool, Bytes, Date, double, Integer, std::string, Uid>;

  Value() : storage_(std::string()) {}
  Value(Array v) : storage_(std::move(v)) {}
  Value(Dictionary v) : storage_(std::move(v)) {}
  Value(Bytes v) : storage_(std::move(v)) {}
  Value(Date v) : storage_(v) {}
  Value(Integer v) : storage_(v) {}
  Value(std::string v) : storage_(std::move(v)) {}
  Value(std::string_view v) : storage_(std::string(v)) {}
  Value(const char* v) : storage_(std::string(v)) {}
  Value(Uid v) : storage_(v) {}
  template <class T, std::enable_if_t<std::is_same_v<T, bool>, int> = 0>
  Value(T v) : storage_(v) {}
  template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
  Value(T v) : storage_(static_cast<double>(v)) {}
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  Value(T v) : storage_(Integer::from_signed(v)) {}
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  Value(T v) : storage_(Integer::from_unsigned(v)) {}

  Type type() const { return static_cast<Type>(storage_.index()); }
  const Storage& storage() const { return storage_; }

  // nullptr / nothing when the value holds another type.
  const Array* as_array() const { return std::get_if<Array>(&storage_); }
  Array* as_array() { return std::get_if<Array>(&storage_); }
  const Dictionary* as_dictionary() const { return std::get_if<Dictionary>(&storage_); }
  Dictionary* as_dictionary() { return std::get_if<Dictionary>(&storage_); }
  const Bytes* as_data() const { return std::get_if<Bytes>(&storage_); }
  const std::string* as_string() const { return std::get_if<std::string>(&storage_); }
  const Integer* as_integer() const { return std::get_if<Integer>(&storage_); }
  std::optional<bool> as_boolean() const;
  std::optional<double> as_real() const;
  std::optional<Date> as_date() const;
  std::optional<Uid> as_uid() const;
  std::optional<std::int64_t> as_signed() const;
  std::optional<std::uint64_t> as_unsigned() const;

  friend bool operator==(const Value& a, const Value& b) { return a.storage_ == b.storage_; }

 private:
  Storage storage_;
};

// Defined here, where an entry's value is a complete type (clang needs it to be).
inline void Dictionary::reserve(std::size_t entries) { entries_.reserve(entries); }
inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline Dictionary::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const { return entries_.end(); }
inline Dictionary::iterator Dictionary::begin() { return entries_.begin(); }
inline Dictionary::iterator Dictionary::end() { return entries_.end(); }

// The structural rendering that error texts carry:
//   Dictionary({"Error": String("InvalidHostID"), "Count": Integer(2)}), Data([1, 2, 3]),
//   Array([Boolean(true), Real(1.5)]), Date(2020-01-01T00:00:00Z), Uid(Uid { value: 5 }).
std::string debug(const Value& value);
std::string debug(const Dictionary& dictionary);

// A rendering for log events: like debug(), but data shows only its length and strings under
// keys that name secrets ("...Key", "Password", "Secret", "EscrowBag", ...) are hidden.
std::string render_for_log(const Value& value);
std::string render_for_log(const Dictionary& dictionary);

}  // namespace pelorus::plist
