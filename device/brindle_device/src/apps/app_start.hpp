// Launching an installed app (a running copy is ended first) and activating one (brought to the
// front as it is), through the phone's CoreDevice app service.
#pragma once

#include <asio/awaitable.hpp>

#include <string>

#include "frame/call_frame.hpp"
#include "provider/provider.hpp"
#include "rsd/rsd_handshake.hpp"

namespace brindle_device::apps {

enum class Start { Launch, Activate };

// The reply members `,"pid":N` with the app's process identifier; OperationFailure "app service: …" or
// "launch: …" with the library error's debug form.
asio::awaitable<std::string> app_started(pelorus::provider::RsdProvider& ports,
                                         const pelorus::rsd::RsdHandshake& services, std::string bundle, Start start);

// The operations of br_device_launch and br_device_activate: app_started through the device's
// service ports, within the kind's time limit, after the idle display stream has ended.
asio::awaitable<std::string> launch(frame::Operation& op, std::string bundle);
asio::awaitable<std::string> activate(frame::Operation& op, std::string bundle);

}  // namespace brindle_device::apps
