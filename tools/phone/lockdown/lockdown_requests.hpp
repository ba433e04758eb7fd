// What the phone's lockdown accepts of a request: for each request it knows, the fields that must
// be there, those that may be, of which type and in which order; anything else is a malformed
// request. The check names the first field that is wrong, for the phone's log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plist/value.hpp"

namespace pelorus::testing {

struct LockdownField {
  enum class Type { text, data };
  std::string name;
  Type type = Type::text;
  bool required = true;
};

// The fields of a request named by its "Request", as the host sends them; none for a request
// the phone does not know.
inline std::optional<std::vector<LockdownField>> lockdown_fields(const std::string& request) {
  using Type = LockdownField::Type;
  if (request == "GetValue")
    return std::vector<LockdownField>{
        {"Label"}, {"Request"}, {"Key", Type::text, false}, {"Domain", Type::text, false}};
  if (request == "StartSession") return std::vector<LockdownField>{{"Label"}, {"Request"}, {"HostID"}, {"SystemBUID"}};
  // StartService carries no label.
  if (request == "StartService")
    return std::vector<LockdownField>{{"Request"}, {"Service"}, {"EscrowBag", Type::data, false}};
  return std::nullopt;
}

// Why `request` is malformed ("StartSession without SystemBUID", "StartService with Label",
// "GetValue with Key not text", "StartSession with HostID out of order"), or nothing when it is
// well formed.
inline std::optional<std::string> lockdown_request_fault(const plist::Dictionary& request) {
  const std::string* kind = request.get_string("Request");
  if (!kind) return std::string("request without Request");
  const auto fields = lockdown_fields(*kind);
  if (!fields) return std::nullopt;  // an unknown request is answered as such, not as malformed
  for (const LockdownField& field : *fields) {
    const plist::Value* value = request.get(field.name);
    if (!value) {
      if (field.required) return *kind + " without " + field.name;
      continue;
    }
    const bool fits =
        field.type == LockdownField::Type::text ? value->as_string() != nullptr : value->as_data() != nullptr;
    if (!fits)
      return *kind + " with " + field.name + " not " + (field.type == LockdownField::Type::text ? "text" : "data");
  }
  // The host writes the fields in the order listed.
  std::size_t next = 0;
  for (const auto& [name, value] : request) {
    std::size_t at = 0;
    while (at < fields->size() && (*fields)[at].name != name) ++at;
    if (at == fields->size()) return *kind + " with " + name;
    if (at < next) return *kind + " with " + name + " out of order";
    next = at + 1;
  }
  return std::nullopt;
}

}  // namespace pelorus::testing
