// What the phone's lockdown accepts of a request: for each request it knows, the fields that must
// be there, those that may be, of which type and in which order; anything else is a malformed
// request. The check names the first field that is wrong, for the phone's log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plist/value.hpp"

namespace tools::phone::lockdown {

struct LockdownField {
  enum class Type { text, data };
  std::string name;
  Type type = Type::text;
  bool required = true;
};

// The fields of a request named by its "Request", as the host sends them; none for a request
// the phone does not know.
std::optional<std::vector<LockdownField>> lockdown_fields(const std::string& request);

// Why `request` is malformed ("StartSession without SystemBUID", "StartService with Label",
// "GetValue with Key not text", "StartSession with HostID out of order"), or nothing when it is
// well formed.
std::optional<std::string> lockdown_request_fault(const pelorus::plist::Dictionary& request);

}  // namespace tools::phone::lockdown
