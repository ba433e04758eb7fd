#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

#include "core/utf8.hpp"
#include "proxy/proxy.hpp"

namespace brindle_device::proxy {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLongestHeader = 4095;

// Owns a descriptor until it is handed out.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A limit in seconds as a decimal number without needless digits: 20, 2.5.
std::string seconds_text(Seconds limit) {
  std::ostringstream out;
  out.precision(15);
  out << limit.count();
  return out.str();
}

// Each wait of one deadline; a system error or the deadline passing as the proxy's failure text.
class Deadline {
 public:
  Deadline(const Proxy& proxy, Seconds limit)
      : subject_(proxy.display()),
        limit_(limit),
        end_(Clock::now() + std::chrono::duration_cast<Clock::duration>(limit)) {}

  std::string failure(int error) const {
    if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT)
      return subject_ + ": no answer within " + seconds_text(limit_) + " s";
    return subject_ + ": " + std::strerror(error);
  }
  const std::string& subject() const { return subject_; }

  // Waits for `events` on `fd`; 0, or the errno of the failure (ETIMEDOUT when time ran out).
  int wait(int fd, short events) const {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
      if (left <= 0) return ETIMEDOUT;
      pollfd p{fd, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (n > 0) return 0;
      if (n < 0 && errno != EINTR) return errno;
    }
  }

 private:
  std::string subject_;
  Seconds limit_;
  Clock::time_point end_;
};

// A connection to one address within the deadline, or the errno of its failure.
std::variant<Socket, int> connect_to(const addrinfo& a, const Deadline& deadline) {
  Socket s(::socket(a.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.get() < 0) return errno;
  if (::connect(s.get(), a.ai_addr, a.ai_addrlen) == 0) return s;
  if (errno != EINPROGRESS) return errno;
  if (const int waited = deadline.wait(s.get(), POLLOUT)) return waited;
  int error = 0;
  socklen_t size = sizeof error;
  ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &size);
  if (error) return error;
  return s;
}

std::variant<Socket, std::string> connect_proxy(const Proxy& proxy, const Deadline& deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(proxy.host.c_str(), std::to_string(proxy.port).c_str(), &hints, &found);
  if (resolved != 0)
    return deadline.subject() + ": " + (resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved));
  std::optional<std::string> last;
  std::variant<Socket, std::string> result = deadline.subject() + " has no address";
  for (const addrinfo* a = found; a; a = a->ai_next) {
    auto attempt = connect_to(*a, deadline);
    if (auto* s = std::get_if<Socket>(&attempt)) {
      result = std::move(*s);
      break;
    }
    result = deadline.failure(std::get<int>(attempt));
    if (std::get<int>(attempt) == ETIMEDOUT) break;
  }
  ::freeaddrinfo(found);
  return result;
}

// 0, or the errno of the failure.
int send_all(int fd, const std::string& bytes, const Deadline& deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += std::size_t(n);
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
    if (const int waited = deadline.wait(fd, POLLOUT)) return waited;
  }
  return 0;
}

// The reply's header, byte by byte up to its blank line; or the failure text.
struct Header {
  std::string bytes;
  std::string failure;
};

Header read_header(int fd, const Deadline& deadline) {
  Header h;
  for (;;) {
    if (h.bytes.ends_with("\r\n\r\n") || h.bytes.ends_with("\n\n")) return h;
    if (h.bytes.size() > kLongestHeader) return {{}, deadline.subject() + " answered with more than a proxy does"};
    if (const int waited = deadline.wait(fd, POLLIN)) return {{}, deadline.failure(waited)};
    char c = 0;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n == 1)
      h.bytes.push_back(c);
    else if (n == 0)
      return {{}, deadline.subject() + " closed before it answered"};
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return {{}, deadline.failure(errno)};
  }
}

std::string first_line(const std::string& header) {
  std::string line =
      pelorus::lossy_utf8(pelorus::ByteView(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

bool agreed(const std::string& line) {
  const auto space = line.find(' ');
  if (!line.starts_with("HTTP/1.") || space == std::string::npos) return false;
  const std::string status = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
  return status.size() == 3 && status.front() == '2';
}

// A host that would change the request line it goes into.
bool unsafe_host(const std::string& host) {
  return host.empty() || std::any_of(host.begin(), host.end(),
                                     [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; });
}

// The socket without its time limits, blocking again as the caller takes it; 0 or the errno.
int make_blocking(const Socket& s) {
  const int flags = ::fcntl(s.get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

}  // namespace

Connected through(const Proxy& proxy, const std::string& host, std::uint16_t port, Seconds limit) {
  const std::string target = host + ":" + std::to_string(port);
  if (unsafe_host(host)) return proxy.display() + ": the phone's host holds a space or a control character";
  const Deadline deadline(proxy, limit);
  auto connected = connect_proxy(proxy, deadline);
  if (auto* failed = std::get_if<std::string>(&connected)) return *failed;
  Socket s = std::move(std::get<Socket>(connected));
  if (const int failed = send_all(s.get(), "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n", deadline))
    return deadline.failure(failed);
  const Header header = read_header(s.get(), deadline);
  if (!header.failure.empty()) return header.failure;
  const std::string line = first_line(header.bytes);
  if (!agreed(line))
    return proxy.display() + " didn't connect to " + target + " (" + (line.empty() ? "no status" : line) + ")";
  if (const int failed = make_blocking(s)) return deadline.failure(failed);
  return s.release();
}

Connected reach(const std::string& host, std::uint16_t port, Seconds limit) {
  if (const std::optional<Proxy> proxy = named()) return through(*proxy, host, port, limit);
  const std::string text = host + ":" + std::to_string(port);
  sockaddr_storage address{};
  socklen_t size = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof *v4;
  } else if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
             ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof *v6;
  } else {
    return text + " isn't an address";
  }
  addrinfo a{};
  a.ai_family = address.ss_family;
  a.ai_addr = reinterpret_cast<sockaddr*>(&address);
  a.ai_addrlen = size;
  const Deadline deadline(Proxy{host, port}, limit);
  auto connected = connect_to(a, deadline);
  if (auto* error = std::get_if<int>(&connected)) return std::string(std::strerror(*error));
  Socket& s = std::get<Socket>(connected);
  if (const int failed = make_blocking(s)) return std::string(std::strerror(failed));
  return s.release();
}

}  // namespace brindle_device::proxy
