// Sends a whole buffer on a blocking socket, for the phone's threads that pump bytes between
// descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tools::phone::socket {

// False once the peer is gone or the socket fails; a closed peer raises no SIGPIPE.
bool send_all(int fd, const std::uint8_t* data, std::size_t n);

}  // namespace tools::phone::socket
