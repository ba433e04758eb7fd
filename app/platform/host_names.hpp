// What this computer calls itself, where the Mac asks the system for its
// localized host name and its "hw.model" setting.
#pragma once

#include <string>
#include <string_view>

namespace valtric::platform {

// The name a person gave the computer: PRETTY_HOSTNAME of /etc/machine-info
// (what hostnamectl sets), else the host name; empty when neither is known.
std::string localizedHostName();

// PRETTY_HOSTNAME of a machine-info text (shell-style assignments), or empty.
std::string prettyHostName(std::string_view machineInfo);

// The hardware model: the firmware's product name, else the device tree's
// model; empty when neither is known.
std::string hardwareModel();

}  // namespace valtric::platform
