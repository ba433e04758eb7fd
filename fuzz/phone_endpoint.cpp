// The request endpoint's HTTP requests: the head by the endpoint's rules, then a whole request
// read from a connection the peer ends.
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include "phone/service/phone_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using io = valtric::phone::service::PhoneIO;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view host = "mac.tail0000.ts.net";
  if (const auto end = bytes.find("\r\n\r\n"); end != std::string_view::npos)
    (void)io::parse(bytes.substr(0, end), host);
  if (size > io::requestBytesLimit + 1) return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  if (write(ends[1], data, size) != static_cast<ssize_t>(size)) __builtin_trap();
  shutdown(ends[1], SHUT_WR);
  if (const auto request = io::receive(ends[0], host, [] { return 0.0; })) {
    if (request->body.size() > io::longestTask) __builtin_trap();
  }
  close(ends[0]);
  close(ends[1]);
  return 0;
}
