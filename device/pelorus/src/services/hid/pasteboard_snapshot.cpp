#include "services/hid/pasteboard_snapshot.hpp"

#include <array>
#include <string_view>

#include "core/utf8.hpp"
#include "services/core_device/core_device_error.hpp"

namespace pelorus::services::hid {
namespace {

constexpr std::array<std::string_view, 3> kTextTypes = {"public.utf8-plain-text", "public.plain-text", "public.text"};
constexpr std::array<std::string_view, 3> kImageTypes = {"public.png", "public.jpeg", "public.tiff"};

std::optional<std::int64_t> signed_of(const plist::Value* value) {
  const plist::Integer* integer = value ? value->as_integer() : nullptr;
  return integer ? integer->as_signed() : std::nullopt;
}

const PasteboardEntry* first_entry(const PasteboardItem& item, std::string_view type) {
  for (const auto& entry : item.entries)
    if (entry.type_identifier == type) return &entry;
  return nullptr;
}

}  // namespace

PasteboardPayload parse_payload(const plist::Value& value) {
  const plist::Dictionary* d = value.as_dictionary();
  if (!d) return PromisedPayload{};
  if (const Bytes* data = d->get_data("data")) return *data;
  if (const plist::Value* error = d->get("error")) return ErrorPayload{plist::debug(*error)};
  return PromisedPayload{signed_of(d->get("size"))};
}

PasteboardItem parse_item(std::uint64_t index, const plist::Value& value) {
  PasteboardItem item;
  item.index = index;
  const plist::Dictionary* d = value.as_dictionary();
  if (!d) return item;
  if (const plist::Array* types = d->get_array("types"))
    for (const plist::Value& type : *types)
      if (const std::string* text = type.as_string()) item.types.push_back(*text);
  if (const plist::Dictionary* data = d->get_dictionary("data"))
    for (const auto& [type, payload] : *data) item.entries.push_back({type, parse_payload(payload)});
  return item;
}

PasteboardSnapshot PasteboardSnapshot::from_message(const plist::Value& reply) {
  const plist::Dictionary* outer = reply.as_dictionary();
  if (!outer) core_device::raise(core_device::CoreDeviceError::malformed_field("(root)"));
  const plist::Dictionary* inner = outer->get_dictionary("pasteboard");
  const plist::Dictionary& root = inner ? *inner : *outer;
  PasteboardSnapshot snapshot;
  if (const plist::Dictionary* metadata = root.get_dictionary("metadata")) {
    if (const std::string* name = metadata->get_string("pasteboardName")) snapshot.pasteboard_name = *name;
    snapshot.change_count = signed_of(metadata->get("changeCount"));
  }
  if (const plist::Array* items = root.get_array("items"))
    for (std::size_t i = 0; i < items->size(); ++i) snapshot.items.push_back(parse_item(i, (*items)[i]));
  return snapshot;
}

std::vector<PromisedItem> PasteboardSnapshot::promised_items() const {
  std::vector<PromisedItem> promised;
  for (const auto& item : items)
    for (const auto& entry : item.entries)
      if (const auto* promise = std::get_if<PromisedPayload>(&entry.payload))
        promised.push_back({item.index, entry.type_identifier, promise->size});
  return promised;
}

std::optional<std::string> PasteboardSnapshot::text() const {
  for (const auto& item : items) {
    for (std::string_view type : kTextTypes) {
      const PasteboardEntry* entry = first_entry(item, type);
      const Bytes* data = entry ? std::get_if<Bytes>(&entry->payload) : nullptr;
      if (data && valid_utf8(as_text(*data))) return std::string(as_text(*data));
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, Bytes>> PasteboardSnapshot::image() const {
  for (const auto& item : items) {
    for (std::string_view type : kImageTypes) {
      const PasteboardEntry* entry = first_entry(item, type);
      if (const Bytes* data = entry ? std::get_if<Bytes>(&entry->payload) : nullptr)
        return std::pair{std::string(type), *data};
    }
  }
  return std::nullopt;
}

xpc::XPCDictionary DataInclusionPolicy::to_xpc() const {
  switch (kind) {
    case Kind::AllResolved:
      return {{"allResolved", xpc::XPCDictionary{}}};
    case Kind::AllPromised:
      return {{"allPromised", xpc::XPCDictionary{}}};
    case Kind::MatchSource:
      return {{"matchSource", xpc::XPCDictionary{}}};
    case Kind::PromiseSecondary:
      return {{"promiseSecondary", xpc::XPCDictionary{}}};
    case Kind::Threshold:
      return {{"thresholdData", xpc::XPCDictionary{{"bytes", xpc::XPCObject(threshold_bytes)}}}};
  }
  return {};
}

}  // namespace pelorus::services::hid
