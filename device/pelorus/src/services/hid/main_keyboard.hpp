// A virtual USB keyboard ("mainKeyboard") made on the phone through the universal HID service:
// its create request, the confirmation of what the phone then lists, and its key-state reports.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "plist/value.hpp"
#include "xpc/format.hpp"

namespace pelorus::services::hid {

class MainKeyboardError : public std::exception {
 public:
  enum class Case {
    TransportUnavailable,
    MalformedResponse,
    NotVisibleAfterCreation,
    AmbiguousIdentity,
    MetadataMissing,
    MetadataInvalid,
    UsageMismatch,
    CodableIdentityMissing,
    VirtualServiceMismatch,
    ReportDescriptorMismatch,
    RollbackFailed,
    Inactive,
    UsageOutOfRange,
    KeyAlreadyPressed,
    KeyNotPressed,
    StillRegistered,
  };

  explicit MainKeyboardError(Case c) : case_(c) {}
  Case which() const { return case_; }
  // The fixed message of the case ("mainKeyboard response is malformed", ...).
  const char* what() const noexcept override;

 private:
  Case case_;
};

// A USB keyboard usage code, 1 to 231.
class KeyboardUsage {
 public:
  // UsageOutOfRange for 0 and above 231.
  static KeyboardUsage make(std::uint16_t usage);
  std::uint16_t value() const { return value_; }

 private:
  explicit KeyboardUsage(std::uint16_t value) : value_(value) {}
  std::uint16_t value_;
};

inline constexpr std::size_t kKeyBitmapSize = 29;  // 232 one-bit fields
inline constexpr std::size_t kKeyboardReportSize = 39;
inline constexpr std::size_t kKeyboardDescriptorSize = 56;
using KeyBitmap = std::array<std::uint8_t, kKeyBitmapSize>;

// The report descriptor the keyboard is created with and confirmed by.
const std::array<std::uint8_t, kKeyboardDescriptorSize>& main_keyboard_report_descriptor();

// One keyboard on the phone: usage u is bit u of the bitmap (byte u / 8, bit u % 8).
class MainKeyboardService {
 public:
  explicit MainKeyboardService(std::uint64_t service_id) : service_id_(service_id) {}

  std::uint64_t service_id() const { return service_id_; }
  bool active() const { return active_; }
  const KeyBitmap& pressed() const { return pressed_; }
  std::size_t pressed_count() const;

  // Inactive once deactivated, KeyAlreadyPressed / KeyNotPressed when the key is in the other state.
  void press(KeyboardUsage usage);
  void release(KeyboardUsage usage);
  void deactivate() { active_ = false; }

  // "MainKeyboardService { service_id: <redacted>, pressed_count: 2, active: true }": never the number.
  std::string debug() const;

 private:
  std::uint64_t service_id_;
  KeyBitmap pressed_{};
  bool active_ = true;
};

// The universal HID request that asks the phone to create the keyboard.
xpc::XPCDictionary build_main_keyboard_create_request();
// The new service number of the phone's answer; MalformedResponse unless it is a non-zero unsigned.
std::uint64_t parse_created_main_keyboard_id(const plist::Value& reply);
// Checks that a connected-services reply lists exactly one keyboard with `service_id` as created;
// the MainKeyboardError of the first check that fails.
void confirm_main_keyboard_identity(const plist::Value& reply, std::uint64_t service_id);
// The 39-byte input report of the bitmap, stamped with the current time.
std::array<std::uint8_t, kKeyboardReportSize> build_main_keyboard_report(const KeyBitmap& bitmap);
// The universal HID request {name: {"_0": service_id}}.
xpc::XPCDictionary build_main_keyboard_service_request(const std::string& name, std::uint64_t service_id);
// storage[key][kind] when storage[key] is a dictionary.
const plist::Value* codable_storage_value(const plist::Dictionary& storage, std::string_view key,
                                          std::string_view kind);
// The entries of a connected-services list that are dictionaries whose "_ServiceID" reads as
// `service_id`.
std::vector<const plist::Dictionary*> select_services(const plist::Array& entries, std::uint64_t service_id);

}  // namespace pelorus::services::hid
