#include "services/app_service/records.hpp"

#include "core/pelorus_error.hpp"
#include "services/core_device/struct_reader.hpp"

namespace pelorus::services::app_service {
namespace {

using core_device::StructReader;

template <class Record>
std::optional<Record> read_or_nothing(const plist::Value& value, std::string* why = nullptr) {
  try {
    return Record::from_value(value);
  } catch (const PelorusError& e) {
    if (why) *why = e.text();
    return std::nullopt;
  }
}

}  // namespace

ExecutableUrl ExecutableUrl::from_value(const plist::Value& value) {
  return {StructReader(value, "ExecutableUrl").text("relative")};
}

LaunchResponse LaunchResponse::from_value(const plist::Value& value) {
  const StructReader r(value, "LaunchResponse");
  LaunchResponse response{r.u32("processIdentifierVersion"),
                          r.u32("processIdentifier"),
                          ExecutableUrl::from_value(r.required("executableURL")),
                          {}};
  for (const plist::Value& word : StructReader::as_array(r.required("auditToken")))
    response.audit_token.push_back(StructReader::as_u32(word));
  return response;
}

ProcessToken ProcessToken::from_value(const plist::Value& value) {
  const StructReader r(value, "ProcessToken");
  ProcessToken token{r.u32("processIdentifier"), std::nullopt};
  if (const plist::Value* url = r.optional("executableURL")) token.executable_url = ExecutableUrl::from_value(*url);
  return token;
}

SignalResponse SignalResponse::from_value(const plist::Value& value) {
  const StructReader r(value, "SignalResponse");
  return {ProcessToken::from_value(r.required("process")), StructReader::as_date(r.required("deviceTimestamp")),
          r.u32("signal")};
}

IconData IconData::from_value(const plist::Value& value) {
  return {StructReader::as_data(StructReader(value, "IconData").required("data"))};
}

IconUuid IconUuid::from_value(const plist::Value& value) { return {StructReader(value, "IconUuid").text("uuid")}; }

AppListEntry AppListEntry::from_value(const plist::Value& value) {
  const StructReader r(value, "AppListEntry");
  return {r.text("bundleIdentifier"), r.optional_text("name"), r.optional_text("version"), r.optional_text("path")};
}

std::optional<LaunchResponse> read_launch_response(const plist::Value& value) {
  return read_or_nothing<LaunchResponse>(value);
}

std::optional<ProcessToken> read_process_token(const plist::Value& value) {
  return read_or_nothing<ProcessToken>(value);
}

std::optional<SignalResponse> read_signal_response(const plist::Value& value, std::string& why) {
  return read_or_nothing<SignalResponse>(value, &why);
}

}  // namespace pelorus::services::app_service
