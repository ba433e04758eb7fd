// The control socket's requests as the phone service reads them: JSON lines up to the request
// limit from a connection the client ends; each object read is written back the way replies are.
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "phone/service/phone_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using io = valtric::phone::service::PhoneIO;
  if (size > 4 * io::requestLimit) return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  if (write(ends[1], data, size) != static_cast<ssize_t>(size)) __builtin_trap();
  shutdown(ends[1], SHUT_WR);
  while (const auto request = io::line(ends[0], io::requestLimit)) {
    if (!request->is_object()) __builtin_trap();
    const std::string written = io::encode(*request);
    if (written.empty() || written.back() != '\n' || nlohmann::json::parse(written) != *request) __builtin_trap();
  }
  close(ends[0]);
  close(ends[1]);
  return 0;
}
