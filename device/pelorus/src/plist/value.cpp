/*
 * Implements the ordered dictionary, the typed reads and the text renderings of property-list
 * values. Dictionary look-ups and edits go through position(), which gives an entry's place in
 * entries_; once index_ is filled it mirrors those places, so a change to one must be made in the
 * other. The typed getters find a value first and then ask it for the wanted type. The rendering
 * functions share one Renderer, which visits the stored alternative, recurses through containers
 * and appends to a single string.
 */
#include "plist/value.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/pelorus_error.hpp"

namespace pelorus::plist {

std::string Integer::to_string() const {
  // Negative values are kept as two's complement bits, so all 64 bits set prints as -1 with the
  // flag and as 18446744073709551615 without it.
  return negative_ ? std::to_string(static_cast<std::int64_t>(bits_)) : std::to_string(bits_);
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01, so that a leap day falls at the end of a counted year. For z = 0
  // this gives era 4, yoe 369, doy 306 and mp 10, hence January 1; the year, 1969 when counted
  // from March, is raised to 1970 by the last line.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

std::string Date::to_iso8601() const {
  double unix = std::floor(unix_seconds());
  // Years 1 to 9999 only; anything else has no ISO 8601 form here.
  if (!std::isfinite(unix) || unix < -62135596800.0 || unix > 253402300799.0) return {};
  // The range check has to come first: converting a NaN or a double too large for 64 bits to an
  // integer is undefined.
  auto total = static_cast<std::int64_t>(unix);
  // Rounds towards minus infinity so that rest stays within 0 to 86399. A total of -1 gives day -1
  // and rest 86399, which is 1969-12-31T23:59:59Z.
  std::int64_t days = total >= 0 ? total / 86400 : (total - 86399) / 86400;
  std::int64_t rest = total - days * 86400;
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year), month, day,
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return buf;
}

// Defaulted here rather than in the class, because Value is still an incomplete type where the
// class is declared.
Dictionary::Dictionary() = default;
Dictionary::Dictionary(const Dictionary&) = default;
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(const Dictionary&) = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  // Going through insert() means a key listed twice keeps its first place and its last value.
  for (const auto& entry : entries) insert(entry.first, entry.second);
}

// Small dictionaries (most of what devices send) are searched in order; an index is kept only
// past kIndexedFrom entries, where it pays for its allocations.
std::optional<std::size_t> Dictionary::position(std::string_view key) const {
  // An empty index means the entries must be scanned, not that the dictionary is empty.
  if (index_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return i;
    return std::nullopt;
  }
  const auto found = index_.find(std::string(key));
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

void Dictionary::insert(std::string key, Value value) {
  if (const auto at = position(key)) {
    entries_[*at].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  if (!index_.empty()) {
    // The key was moved into the entry above, so the index takes its copy from there.
    index_.emplace(entries_.back().first, entries_.size() - 1);
  } else if (entries_.size() >= kIndexedFrom) {
    // The 32nd entry triggers this, and all 32 are indexed at once; later ones are added singly by
    // the branch above.
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }
}

const Value* Dictionary::get(std::string_view key) const {
  const auto at = position(key);
  // The pointer leads into entries_, so a later insert or erase can invalidate it.
  return at ? &entries_[*at].second : nullptr;
}

Value* Dictionary::get(std::string_view key) {
  const auto at = position(key);
  return at ? &entries_[*at].second : nullptr;
}

bool Dictionary::erase(std::string_view key) {
  const auto at = position(key);
  if (!at) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*at));
  if (!index_.empty()) {
    index_.erase(std::string(key));
    // Entries behind the erased one have moved down a place, and their indexed places must follow.
    // An index once built stays in use even when erasing brings the size back under kIndexedFrom.
    for (auto& [name, place] : index_)
      if (place > *at) --place;
  }
  return true;
}

const std::string* Dictionary::get_string(std::string_view key) const {
  const Value* v = get(key);
  return v ? v->as_string() : nullptr;
}
const Dictionary* Dictionary::get_dictionary(std::string_view key) const {
  const Value* v = get(key);
  return v ? v->as_dictionary() : nullptr;
}
const Array* Dictionary::get_array(std::string_view key) const {
  const Value* v = get(key);
  return v ? v->as_array() : nullptr;
}
const Bytes* Dictionary::get_data(std::string_view key) const {
  const Value* v = get(key);
  return v ? v->as_data() : nullptr;
}
std::optional<bool> Dictionary::get_boolean(std::string_view key) const {
  const Value* v = get(key);
  return v ? v->as_boolean() : std::nullopt;
}
std::optional<std::uint64_t> Dictionary::get_unsigned(std::string_view key) const {
  const Value* v = get(key);
  // A negative integer also gives nothing here, just like a missing key.
  return v ? v->as_unsigned() : std::nullopt;
}
std::optional<std::int64_t> Dictionary::get_signed(std::string_view key) const {
  const Value* v = get(key);
  return v ? v->as_signed() : std::nullopt;
}

// Order counts: the same pairs inserted in a different order compare unequal. The index is left
// out, as it only repeats what entries_ holds.
bool operator==(const Dictionary& a, const Dictionary& b) { return a.entries_ == b.entries_; }

std::optional<bool> Value::as_boolean() const {
  if (auto p = std::get_if<bool>(&storage_)) return *p;
  return std::nullopt;
}
std::optional<double> Value::as_real() const {
  if (auto p = std::get_if<double>(&storage_)) return *p;
  return std::nullopt;
}
std::optional<Date> Value::as_date() const {
  if (auto p = std::get_if<Date>(&storage_)) return *p;
  return std::nullopt;
}
std::optional<Uid> Value::as_uid() const {
  if (auto p = std::get_if<Uid>(&storage_)) return *p;
  return std::nullopt;
}
std::optional<std::int64_t> Value::as_signed() const {
  if (auto p = std::get_if<Integer>(&storage_)) return p->as_signed();
  return std::nullopt;
}
std::optional<std::uint64_t> Value::as_unsigned() const {
  if (auto p = std::get_if<Integer>(&storage_)) return p->as_unsigned();
  return std::nullopt;
}

namespace {

std::string real_text(double v) {
  // Handled before the general path, which would add ".0" to these words as they contain neither
  // '.' nor 'e'.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::array<char, 64> buf{};
  // With no format or precision given, to_chars writes the shortest text that reads back as the
  // same double.
  auto result = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  std::string text(buf.data(), result.ptr);
  auto plus = text.find("e+");
  // Drops only the plus sign of an exponent: "1e+20" becomes "1e20". A whole number such as "2"
  // then becomes "2.0", so it still reads as a real.
  if (plus != std::string::npos) text.erase(plus + 1, 1);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

bool names_secret(std::string_view key) {
  static constexpr std::array<std::string_view, 7> kWords{"privatekey", "secret", "password", "escrowbag",
                                                          "token",      "psk",    "passcode"};
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Matches anywhere in the lower-cased key, so "HostPrivateKey" is caught through "privatekey"
  // while "DevicePublicKey" is not.
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

struct Renderer {
  bool for_log;
  std::string out;

  void value(const Value& v, bool hidden) {
    // Picks the overload of one() for the stored type; a new alternative in Value::Storage needs
    // an overload here too.
    std::visit([&](const auto& x) { one(x, hidden); }, v.storage());
  }
  void one(const Array& a, bool hidden) {
    out += "Array([";
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i) out += ", ";
      value(a[i], hidden);
    }
    out += "])";
  }
  void one(const Dictionary& d, bool hidden) {
    out += "Dictionary(";
    dictionary(d, hidden);
    out += ")";
  }
  void dictionary(const Dictionary& d, bool hidden) {
    out += "{";
    bool first = true;
    for (const auto& [key, v] : d) {
      if (!first) out += ", ";
      first = false;
      out += debug_quote(key);
      out += ": ";
      // Once set, the flag is passed down to everything nested below the key, so strings in an
      // array under "Password" are hidden as well. The key itself is still written.
      value(v, hidden || (for_log && names_secret(key)));
    }
    out += "}";
  }
  void one(bool b, bool) { out += b ? "Boolean(true)" : "Boolean(false)"; }
  void one(const Bytes& data, bool) {
    if (for_log) {
      out += "Data(<" + std::to_string(data.size()) + " bytes>)";
      return;
    }
    out += "Data([";
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i) out += ", ";
      out += std::to_string(data[i]);
    }
    out += "])";
  }
  void one(const Date& d, bool) {
    std::string iso = d.to_iso8601();
    // A date without an ISO form is shown as its raw seconds since 2001.
    out += "Date(" + (iso.empty() ? real_text(d.seconds_since_2001) : iso) + ")";
  }
  void one(double r, bool) { out += "Real(" + real_text(r) + ")"; }
  void one(const Integer& i, bool) { out += "Integer(" + i.to_string() + ")"; }
  void one(const std::string& s, bool hidden) {
    out += "String(";
    out += hidden ? std::string("<redacted>") : debug_quote(s);
    out += ")";
  }
  void one(const Uid& u, bool) { out += "Uid(Uid { value: " + std::to_string(u.value) + " })"; }
};

}  // namespace

std::string debug(const Value& value) {
  Renderer r{false, {}};
  r.value(value, false);
  // A member is not moved implicitly on return, so without std::move the text would be copied.
  return std::move(r.out);
}

std::string debug(const Dictionary& dictionary) {
  Renderer r{false, {}};
  // Calls dictionary() directly, so the result is a bare "{...}" without the "Dictionary(...)"
  // that the Value overload writes around it.
  r.dictionary(dictionary, false);
  return std::move(r.out);
}

std::string render_for_log(const Value& value) {
  Renderer r{true, {}};
  r.value(value, false);
  return std::move(r.out);
}

std::string render_for_log(const Dictionary& dictionary) {
  Renderer r{true, {}};
  r.dictionary(dictionary, false);
  return std::move(r.out);
}

}  // namespace pelorus::plist
