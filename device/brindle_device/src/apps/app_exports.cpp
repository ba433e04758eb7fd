// The app exports: launch, activate, install, and the package check that needs no device.
#include "apps/app_start.hpp"
#include "apps/install_body.hpp"
#include "apps/install_check.hpp"
#include "brindle_device.h"
#include "core/utf8.hpp"

namespace brindle_device::apps {

using namespace frame;

namespace {

bool utf8(const char* text) { return text && pelorus::valid_utf8(text); }

char* bad_arguments() { return c_string(failure(kBadArguments)); }

// The app frame: the app success form with the members the operation returns, or FailureReply.
template <class F>
char* app(BRDevice* device, F operation) {
  Outcome<std::string> outcome = device_operation(*device->held, StopCheck::Yes, operation);
  return c_string(outcome.ok() ? app_done(*outcome.value) : failure(outcome.error));
}

template <class F>
char* app_export(BRDevice* device, const char* text, F operation) {
  return guarded(
      [&] {
        if (!utf8(text) || !device) return bad_arguments();
        return app(device, [&, given = std::string(text)](Operation& op) { return operation(op, given); });
      },
      [] { return c_string(failure(kUnexpected)); });
}

// The package check, on a fresh thread of the frame's kind without the device.
Outcome<PackageCheck> checked(const std::string& path) {
  return on_fresh_thread([&] { return package_checked(path); });
}

}  // namespace
}  // namespace brindle_device::apps

using namespace brindle_device::apps;
using namespace brindle_device::frame;

extern "C" {

char* br_device_launch(BRDevice* device, const char* bundle_identifier) {
  return app_export(device, bundle_identifier, launch);
}

char* br_device_activate(BRDevice* device, const char* bundle_identifier) {
  return app_export(device, bundle_identifier, activate);
}

char* br_device_install(BRDevice* device, const char* path) {
  return guarded(
      [&] {
        if (!utf8(path) || !device) return bad_arguments();
        const std::string given(path);
        Outcome<PackageCheck> check = checked(given);
        if (!check.ok()) return c_string(invalid(check.error));
        const std::optional<std::string> bundle = check.value->bundle;
        return app(device, [&](Operation& op) { return install(op, given, bundle); });
      },
      [] { return c_string(failure(kUnexpected)); });
}

char* br_app_checked(const char* path) {
  return guarded(
      [&] {
        if (!utf8(path)) return bad_arguments();
        Outcome<PackageCheck> check = checked(path);
        if (!check.ok()) return c_string(invalid(check.error));
        return c_string(app_check_reply(check.value->bundle, check.value->megabytes, check.value->seconds));
      },
      [] { return c_string(failure(kUnexpected)); });
}

}  // extern "C"
