// The phone's device-information service, opened through RSD (the screen information asks it for
// the displays).
#pragma once

#include <asio/awaitable.hpp>

#include <string_view>

#include "core/read_write.hpp"
#include "rsd/rsd_service.hpp"
#include "services/core_device/core_device_service_client.hpp"

namespace brindle_device::screen {

struct DeviceInfo {
  static constexpr std::string_view kRsdServiceName = "com.apple.coredevice.deviceinfo";

  static asio::awaitable<DeviceInfo> from_stream(pelorus::ReadWritePtr stream) {
    // Built apart: g++ 12 miscompiles a co_await inside a braced list.
    auto client = co_await pelorus::services::core_device::CoreDeviceServiceClient::create(std::move(stream));
    co_return DeviceInfo{std::move(client)};
  }

  pelorus::services::core_device::CoreDeviceServiceClient client;
};

static_assert(pelorus::rsd::RsdService<DeviceInfo>);

}  // namespace brindle_device::screen
