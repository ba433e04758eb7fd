/*
 * Keeps the field list of each known request and checks a request against it in two passes. The
 * first follows the list and finds fields that are missing or of the wrong type; the second
 * follows the request itself and finds fields that are unlisted or out of order.
 */
#include "tools/phone/lockdown/lockdown_requests.hpp"

namespace tools::phone::lockdown {

namespace plist = pelorus::plist;

std::optional<std::vector<LockdownField>> lockdown_fields(const std::string& request) {
  using Type = LockdownField::Type;
  // A bare name such as {"Label"} takes the struct's defaults: text, and required.
  if (request == "GetValue")
    return std::vector<LockdownField>{
        {"Label"}, {"Request"}, {"Key", Type::text, false}, {"Domain", Type::text, false}};
  if (request == "StartSession") return std::vector<LockdownField>{{"Label"}, {"Request"}, {"HostID"}, {"SystemBUID"}};
  // StartService carries no label.
  if (request == "StartService")
    return std::vector<LockdownField>{{"Request"}, {"Service"}, {"EscrowBag", Type::data, false}};
  return std::nullopt;
}

std::optional<std::string> lockdown_request_fault(const plist::Dictionary& request) {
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
  // `next` is the lowest list position still allowed. For StartSession sent as Label, HostID,
  // Request, HostID at 2 raises it to 3, and Request at 1 is then out of order. Optional fields
  // may be skipped: GetValue with Label, Request, Domain passes, as 3 is not below 2.
  for (const auto& [name, value] : request) {
    std::size_t at = 0;
    while (at < fields->size() && (*fields)[at].name != name) ++at;
    if (at == fields->size()) return *kind + " with " + name;
    if (at < next) return *kind + " with " + name + " out of order";
    next = at + 1;
  }
  return std::nullopt;
}

}  // namespace tools::phone::lockdown
