#include "services/hid/main_keyboard.hpp"

#include <bit>

#include "services/hid/hid_clients.hpp"
#include "services/hid/service_text.hpp"
#include "services/hid/touchscreen_report.hpp"

namespace pelorus::services::hid {
namespace {

using xpc::XPCArray;
using xpc::XPCDictionary;
using xpc::XPCObject;

constexpr std::uint16_t kMaxUsage = 231;
constexpr std::int64_t kUsageKeyboard = 6;
constexpr std::int64_t kUsagePageGenericDesktop = 1;
constexpr std::int64_t kProductId = 592;
constexpr std::int64_t kVendorId = 1452;
constexpr std::uint64_t kCreatedServiceId = 4294975489;  // 2^32 + 8193
constexpr const char* kProduct = "pelorus mainKeyboard";
constexpr const char* kManufacturer = "pelorus";
constexpr std::size_t kMaxListedServices = 256;
constexpr std::size_t kMaxNameBytes = 256;

constexpr std::array<std::uint8_t, kKeyboardDescriptorSize> kDescriptor = {
    0x85, 0x01, 0x05, 0x07, 0x19, 0x01, 0x29, 0xE7, 0x96, 0xE8, 0x00, 0x75, 0x01, 0x15, 0x01, 0x26, 0xE7, 0x00, 0x81,
    0x02, 0xA1, 0x02, 0x06, 0x1A, 0xFF, 0x0A, 0xF1, 0xE0, 0x19, 0x00, 0x29, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x01,
    0xC0, 0x06, 0x00, 0xFF, 0x0A, 0x02, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02,
};

using Case = MainKeyboardError::Case;
[[noreturn]] void fail(Case c) { throw MainKeyboardError(c); }

// One value of the property storage: {kind: value}.
XPCObject stored(const char* kind, XPCObject value) { return XPCDictionary{{kind, std::move(value)}}; }

XPCDictionary usage_pair() {
  return {{"DeviceUsage", XPCObject(kUsageKeyboard)}, {"DeviceUsagePage", XPCObject(kUsagePageGenericDesktop)}};
}

XPCDictionary property_storage() {
  XPCDictionary pair{{"DeviceUsage", stored("int", kUsageKeyboard)},
                     {"DeviceUsagePage", stored("int", kUsagePageGenericDesktop)}};
  return {
      {"Manufacturer", stored("string", kManufacturer)},
      {"Product", stored("string", kProduct)},
      {"ProductID", stored("int", kProductId)},
      {"VendorID", stored("int", kVendorId)},
      {"PrimaryUsage", stored("int", kUsageKeyboard)},
      {"PrimaryUsagePage", stored("int", kUsagePageGenericDesktop)},
      {"DeviceUsagePairs", stored("array", XPCArray{stored("dictionary", std::move(pair))})},
      {"Transport", stored("string", "USB")},
      {"ReportDescriptor", stored("data", xpc::XPCData{{kDescriptor.begin(), kDescriptor.end()}})},
      {"UniversalControlVirtualService", stored("bool", true)},
      {"_ServiceID", stored("uint", kCreatedServiceId)},
  };
}

bool is_unsigned(const plist::Value* value, std::uint64_t expected) {
  return value && value->as_unsigned() == expected;
}

void check_name(const plist::Dictionary& storage, const char* key) {
  const plist::Value* value = codable_storage_value(storage, key, "string");
  if (!value || !value->as_string()) fail(Case::MetadataMissing);
  const std::string& text = *value->as_string();
  if (text.empty() || text.size() > kMaxNameBytes || has_control_character(text)) fail(Case::MetadataInvalid);
}

}  // namespace

const char* MainKeyboardError::what() const noexcept {
  switch (case_) {
    case Case::TransportUnavailable:
      return "mainKeyboard transport is unavailable";
    case Case::MalformedResponse:
      return "mainKeyboard response is malformed";
    case Case::NotVisibleAfterCreation:
      return "mainKeyboard service was not visible after creation";
    case Case::AmbiguousIdentity:
      return "mainKeyboard service identity was ambiguous";
    case Case::MetadataMissing:
      return "mainKeyboard metadata evidence was missing";
    case Case::MetadataInvalid:
      return "mainKeyboard metadata evidence was invalid";
    case Case::UsageMismatch:
      return "mainKeyboard usage identity did not match";
    case Case::CodableIdentityMissing:
      return "mainKeyboard codable identity evidence was missing";
    case Case::VirtualServiceMismatch:
      return "mainKeyboard virtual-service identity did not match";
    case Case::ReportDescriptorMismatch:
      return "mainKeyboard report descriptor identity did not match";
    case Case::RollbackFailed:
      return "mainKeyboard constructor rollback failed";
    case Case::Inactive:
      return "mainKeyboard service is no longer active";
    case Case::UsageOutOfRange:
      return "mainKeyboard usage is outside the supported report range";
    case Case::KeyAlreadyPressed:
      return "mainKeyboard key is already pressed";
    case Case::KeyNotPressed:
      return "mainKeyboard key is not pressed";
    case Case::StillRegistered:
      return "mainKeyboard service remained registered after removal";
  }
  return "";
}

KeyboardUsage KeyboardUsage::make(std::uint16_t usage) {
  if (usage == 0 || usage > kMaxUsage) fail(Case::UsageOutOfRange);
  return KeyboardUsage(usage);
}

const std::array<std::uint8_t, kKeyboardDescriptorSize>& main_keyboard_report_descriptor() { return kDescriptor; }

std::size_t MainKeyboardService::pressed_count() const {
  std::size_t count = 0;
  for (std::uint8_t byte : pressed_) count += static_cast<std::size_t>(std::popcount(byte));
  return count;
}

void MainKeyboardService::press(KeyboardUsage usage) {
  if (!active_) fail(Case::Inactive);
  std::uint8_t& byte = pressed_[usage.value() / 8];
  const auto bit = static_cast<std::uint8_t>(1u << (usage.value() % 8));
  if (byte & bit) fail(Case::KeyAlreadyPressed);
  byte |= bit;
}

void MainKeyboardService::release(KeyboardUsage usage) {
  if (!active_) fail(Case::Inactive);
  std::uint8_t& byte = pressed_[usage.value() / 8];
  const auto bit = static_cast<std::uint8_t>(1u << (usage.value() % 8));
  if (!(byte & bit)) fail(Case::KeyNotPressed);
  byte = static_cast<std::uint8_t>(byte & ~bit);
}

std::string MainKeyboardService::debug() const {
  return "MainKeyboardService { service_id: <redacted>, pressed_count: " + std::to_string(pressed_count()) +
         ", active: " + (active_ ? "true" : "false") + " }";
}

XPCDictionary build_main_keyboard_create_request() {
  XPCDictionary description{
      {"DeviceUsagePairs", XPCArray{XPCObject(usage_pair())}},
      {"PrimaryUsage", XPCObject(static_cast<std::uint64_t>(kUsageKeyboard))},
      {"PrimaryUsagePage", XPCObject(static_cast<std::uint64_t>(kUsagePageGenericDesktop))},
      {"Product", kProduct},
      {"ProductID", XPCObject(kProductId)},
      {"VendorID", XPCObject(kVendorId)},
      {"_CoreDevice_codablePropertyStorage", property_storage()},
      {"_ServiceID", XPCObject(kCreatedServiceId)},
  };
  XPCDictionary payload{{"createService", XPCDictionary{{"_0", std::move(description)}}}};
  return universal_hid_request(std::move(payload));
}

std::uint64_t parse_created_main_keyboard_id(const plist::Value& reply) {
  const auto* d = reply.as_dictionary();
  const plist::Value* id = d ? d->get("serviceID") : nullptr;
  auto number = id ? id->as_unsigned() : std::nullopt;
  if (!number || *number == 0) fail(Case::MalformedResponse);
  return *number;
}

const plist::Value* codable_storage_value(const plist::Dictionary& storage, std::string_view key,
                                          std::string_view kind) {
  const plist::Dictionary* entry = storage.get_dictionary(key);
  return entry ? entry->get(kind) : nullptr;
}

std::vector<const plist::Dictionary*> select_services(const plist::Array& entries, std::uint64_t service_id) {
  std::vector<const plist::Dictionary*> found;
  for (const plist::Value& entry : entries) {
    const auto* d = entry.as_dictionary();
    if (d && is_unsigned(d->get("_ServiceID"), service_id)) found.push_back(d);
  }
  return found;
}

void confirm_main_keyboard_identity(const plist::Value& reply, std::uint64_t service_id) {
  const auto* root = reply.as_dictionary();
  const plist::Array* listed = root ? root->get_array("connectedServices") : nullptr;
  if (!listed || listed->size() > kMaxListedServices) fail(Case::MalformedResponse);
  const auto found = select_services(*listed, service_id);
  if (found.empty()) fail(Case::NotVisibleAfterCreation);
  if (found.size() > 1) fail(Case::AmbiguousIdentity);
  const plist::Dictionary& service = *found.front();
  if (!is_unsigned(service.get("PrimaryUsagePage"), kUsagePageGenericDesktop) ||
      !is_unsigned(service.get("PrimaryUsage"), kUsageKeyboard))
    fail(Case::UsageMismatch);
  const plist::Dictionary* storage = service.get_dictionary("_CoreDevice_codablePropertyStorage");
  if (!storage || !is_unsigned(codable_storage_value(*storage, "_ServiceID", "uint"), service_id))
    fail(Case::CodableIdentityMissing);
  if (!is_unsigned(codable_storage_value(*storage, "PrimaryUsagePage", "int"), kUsagePageGenericDesktop) ||
      !is_unsigned(codable_storage_value(*storage, "PrimaryUsage", "int"), kUsageKeyboard))
    fail(Case::UsageMismatch);
  const plist::Value* virtual_service = codable_storage_value(*storage, "UniversalControlVirtualService", "bool");
  if (!virtual_service || virtual_service->as_boolean() != true) fail(Case::VirtualServiceMismatch);
  const plist::Value* descriptor = codable_storage_value(*storage, "ReportDescriptor", "data");
  if (!descriptor || !descriptor->as_data() || *descriptor->as_data() != Bytes(kDescriptor.begin(), kDescriptor.end()))
    fail(Case::ReportDescriptorMismatch);
  check_name(*storage, "Product");
  check_name(*storage, "Manufacturer");
}

std::array<std::uint8_t, kKeyboardReportSize> build_main_keyboard_report(const KeyBitmap& bitmap) {
  std::array<std::uint8_t, kKeyboardReportSize> report{};
  report[0] = 0x01;
  std::copy(bitmap.begin(), bitmap.end(), report.begin() + 1);
  const std::uint64_t stamp = default_timestamp();
  for (int i = 0; i < 6; ++i) report[31 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
  return report;
}

XPCDictionary build_main_keyboard_service_request(const std::string& name, std::uint64_t service_id) {
  XPCDictionary payload{{name, XPCDictionary{{"_0", XPCObject(service_id)}}}};
  return universal_hid_request(std::move(payload));
}

}  // namespace pelorus::services::hid
