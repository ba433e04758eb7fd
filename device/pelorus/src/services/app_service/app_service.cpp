#include "services/app_service/app_service.hpp"

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "plist/codec.hpp"

namespace pelorus::services::app_service {
namespace {

constexpr const char* kLaunchFeature = "com.apple.coredevice.feature.launchapplication";
constexpr const char* kListFeature = "com.apple.coredevice.feature.listprocesses";
constexpr const char* kSignalFeature = "com.apple.coredevice.feature.sendsignaltoprocess";

}  // namespace

xpc::XPCDictionary launch_input(std::string_view bundle_identifier, const LaunchOptions& options) {
  plist::Array arguments;
  for (const std::string& a : options.arguments) arguments.emplace_back(a);
  plist::Dictionary platform = options.platform_options.value_or(plist::Dictionary{});
  plist::Dictionary specifier{{"bundleIdentifier", plist::Dictionary{{"_0", std::string(bundle_identifier)}}}};
  plist::Dictionary launch_options{
      {"arguments", arguments},
      {"environmentVariables", options.environment.value_or(plist::Dictionary{})},
      {"standardIOUsesPseudoterminals", true},
      {"startStopped", options.start_stopped},
      {"terminateExisting", options.terminate_existing},
      {"user", plist::Dictionary{{"active", true}}},
      {"platformSpecificOptions", to_bytes(plist::to_xml(plist::Value(platform)))},
  };
  plist::Dictionary input{{"applicationSpecifier", specifier}, {"options", launch_options}};
  xpc::XPCDictionary out = *xpc::XPCObject::from_plist(plist::Value(input)).to_dictionary();
  xpc::XPCDictionary standard_io;
  if (options.standard_io) {
    standard_io.insert("standardInput", *options.standard_io);
    standard_io.insert("standardOutput", *options.standard_io);
    standard_io.insert("standardError", *options.standard_io);
  }
  out.insert("standardIOIdentifiers", std::move(standard_io));
  return out;
}

asio::awaitable<AppServiceClient> AppServiceClient::from_stream(ReadWritePtr stream) {
  co_return AppServiceClient(co_await core_device::CoreDeviceServiceClient::create(std::move(stream)));
}

asio::awaitable<LaunchResponse> AppServiceClient::launch_application(std::string bundle_identifier,
                                                                     LaunchOptions options) {
  plist::Value output = co_await client_.invoke(kLaunchFeature, launch_input(bundle_identifier, options));
  const plist::Dictionary* d = output.as_dictionary();
  const plist::Value* token = d ? d->get("processToken") : nullptr;
  if (std::optional<LaunchResponse> r = token ? read_launch_response(*token) : std::nullopt) co_return *r;
  log().warn("CoreDevice res did not contain parsable processToken");
  throw PelorusError::unexpected_response("missing or unparsable processToken in launch response");
}

asio::awaitable<std::vector<ProcessToken>> AppServiceClient::list_processes() {
  plist::Value output = co_await client_.invoke(kListFeature, std::nullopt);
  const plist::Dictionary* d = output.as_dictionary();
  const plist::Array* tokens = d ? d->get_array("processTokens") : nullptr;
  std::vector<ProcessToken> processes;
  bool readable = tokens != nullptr;
  for (std::size_t i = 0; readable && i < tokens->size(); ++i) {
    std::optional<ProcessToken> token = read_process_token((*tokens)[i]);
    if (token)
      processes.push_back(std::move(*token));
    else
      readable = false;
  }
  if (readable) co_return processes;
  log().warn("CoreDevice res did not contain parsable processToken");
  throw PelorusError::unexpected_response("missing or unparsable processTokens in list processes response");
}

asio::awaitable<SignalResponse> AppServiceClient::send_signal(std::uint32_t process_identifier, std::uint32_t signal) {
  plist::Dictionary input{{"process", plist::Dictionary{{"processIdentifier", process_identifier}}},
                          {"signal", signal}};
  plist::Value output = co_await client_.invoke_with_plist(kSignalFeature, plist::Value(input));
  std::string why;
  if (std::optional<SignalResponse> r = read_signal_response(output, why)) co_return *r;
  log().warn("Could not parse signal response: {}", why);
  throw PelorusError::unexpected_response("failed to parse signal response");
}

}  // namespace pelorus::services::app_service
