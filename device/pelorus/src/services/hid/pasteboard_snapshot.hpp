// A report of the phone's pasteboard: its items, the representations each offers (as data, as a
// promise or as an error), and the data-inclusion policy a request sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "plist/value.hpp"
#include "xpc/format.hpp"

namespace pelorus::services::hid {

struct PromisedPayload {
  std::optional<std::int64_t> size;
  friend bool operator==(const PromisedPayload&, const PromisedPayload&) = default;
};
struct ErrorPayload {
  std::string text;
  friend bool operator==(const ErrorPayload&, const ErrorPayload&) = default;
};
using PasteboardPayload = std::variant<Bytes, PromisedPayload, ErrorPayload>;

struct PasteboardEntry {
  std::string type_identifier;
  PasteboardPayload payload;
  friend bool operator==(const PasteboardEntry&, const PasteboardEntry&) = default;
};

struct PasteboardItem {
  std::vector<std::string> types;
  std::vector<PasteboardEntry> entries;
  std::uint64_t index = 0;
  friend bool operator==(const PasteboardItem&, const PasteboardItem&) = default;
};

struct PromisedItem {
  std::uint64_t item_index = 0;
  std::string type_identifier;
  std::optional<std::int64_t> size;
  friend bool operator==(const PromisedItem&, const PromisedItem&) = default;
};

struct PasteboardSnapshot {
  std::optional<std::string> pasteboard_name;
  std::optional<std::int64_t> change_count;
  std::vector<PasteboardItem> items;

  // A report, from its "pasteboard" dictionary or the reply itself. The CoreDevice error naming
  // the malformed field "(root)" when the reply is no dictionary; anything else wrong is absorbed.
  static PasteboardSnapshot from_message(const plist::Value& reply);

  std::vector<PromisedItem> promised_items() const;
  // The first item text, preferring UTF-8 plain text, then plain text, then text; only valid UTF-8.
  std::optional<std::string> text() const;
  // The first image, preferring PNG, then JPEG, then TIFF: its type identifier and bytes.
  std::optional<std::pair<std::string, Bytes>> image() const;
};

// One item of the report, at position `index`; never fails.
PasteboardItem parse_item(std::uint64_t index, const plist::Value& value);
// One representation's payload; never fails (anything unreadable is a promise without a size).
PasteboardPayload parse_payload(const plist::Value& value);

// Which representations a snapshot request wants as data.
struct DataInclusionPolicy {
  enum class Kind { AllResolved, AllPromised, MatchSource, PromiseSecondary, Threshold };
  Kind kind = Kind::AllResolved;
  std::int64_t threshold_bytes = 0;  // of Threshold

  // {wire key: {}}, or {"thresholdData": {"bytes": n}}.
  xpc::XPCDictionary to_xpc() const;
};

}  // namespace pelorus::services::hid
