// Announcing through Avahi: one entry group holding one service. Its states
// arrive as DNS-SD replies: established is the add flag with no error, a name
// collision and a failure are errors.
#pragma once

#include "platform/dnssd/dnssd.hpp"

namespace valtric::platform::dnssd {

RegisterResult registerWithAvahi(const Announcement& announcement, RegisterReply reply);

}  // namespace valtric::platform::dnssd
