// CoreDevice replies read as structures: app icons, location scenarios, sysdiagnose answers and the
// app service's records.
#include "plist/codec.hpp"
#include "refusal.hpp"
#include "services/app_service/records.hpp"
#include "services/core_device/service_records.hpp"

namespace {
// Each record type gets its own decode_or_refuse, so a refusal by one reader does not keep the
// later ones from being given the same value.
template <class Record>
void read_as(const pelorus::plist::Value& value) {
  valtric::fuzz::decode_or_refuse([&] { (void)Record::from_value(value); });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  using namespace pelorus::services;
  std::optional<plist::Value> value;
  // The value is declared outside the lambda to survive it. On a plist::Error or a PelorusError it
  // stays empty and the run ends at the check below, as there is nothing to read records from.
  valtric::fuzz::decode_or_refuse<plist::Error>([&] { value = plist::from_bytes(valtric::fuzz::input(data, size)); });
  if (!value) return 0;
  read_as<core_device::AppIcon>(*value);
  read_as<core_device::LocationScenario>(*value);
  read_as<core_device::SysdiagnoseResponse>(*value);
  read_as<app_service::ExecutableUrl>(*value);
  read_as<app_service::LaunchResponse>(*value);
  read_as<app_service::ProcessToken>(*value);
  read_as<app_service::SignalResponse>(*value);
  read_as<app_service::IconData>(*value);
  read_as<app_service::IconUuid>(*value);
  read_as<app_service::AppListEntry>(*value);
  return 0;
}
