// The app service's records, read from property lists as structures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "plist/value.hpp"

namespace pelorus::services::app_service {

// Each from_value fails as the structure readers do (Plist: "invalid type: ..., expected struct
// ProcessToken", "missing field `processIdentifier`"); keys other than a record's are ignored.

struct ExecutableUrl {
  std::string relative;
  static ExecutableUrl from_value(const plist::Value& value);
};

struct LaunchResponse {
  std::uint32_t process_identifier_version = 0;
  std::uint32_t process_identifier = 0;
  ExecutableUrl executable_url;
  std::vector<std::uint32_t> audit_token;
  static LaunchResponse from_value(const plist::Value& value);
};

struct ProcessToken {
  std::uint32_t process_identifier = 0;
  std::optional<ExecutableUrl> executable_url;
  static ProcessToken from_value(const plist::Value& value);
};

struct SignalResponse {
  ProcessToken process;
  plist::Date device_timestamp;
  std::uint32_t signal = 0;
  static SignalResponse from_value(const plist::Value& value);
};

// An app's icon as image data ("data").
struct IconData {
  Bytes data;
  static IconData from_value(const plist::Value& value);
};

// The identifier under which the phone keeps an icon ("uuid").
struct IconUuid {
  std::string uuid;
  static IconUuid from_value(const plist::Value& value);
};

// One app of an app list: "bundleIdentifier", and "name", "version" and "path" when given.
struct AppListEntry {
  std::string bundle_identifier;
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> path;
  static AppListEntry from_value(const plist::Value& value);
};

// The readers the client uses: nothing when a value does not have the record's shape (why says so).
std::optional<LaunchResponse> read_launch_response(const plist::Value& value);
std::optional<ProcessToken> read_process_token(const plist::Value& value);
std::optional<SignalResponse> read_signal_response(const plist::Value& value, std::string& why);

}  // namespace pelorus::services::app_service
