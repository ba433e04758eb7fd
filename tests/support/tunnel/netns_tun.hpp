// A network namespace of the test's own with a TUN device in it: the Linux kernel's TCP/IP stack
// as the far end of a software tunnel. A thread inside the namespace moves the TUN device's
// packets to and from one end of a socket pair, back to back as the tunnel's stream carries
// them; the other end is the tunnel's stream. Sockets made with socket() live in the namespace.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelorus::testing {

class NetnsTun {
 public:
  // `peer` (the kernel's address) and every address in `extra` are put on the device with a /64
  // prefix; the tunnel's host address is on that prefix too.
  explicit NetnsTun(std::string peer, std::vector<std::string> extra = {}, int mtu = 1500)
      : peer_(std::move(peer)), extra_(std::move(extra)), mtu_(mtu) {
    int ctl[2];
    if (::pipe2(ctl, O_CLOEXEC | O_NONBLOCK) != 0) {
      reason_ = "pipe failed";
      return;
    }
    ctl_read_ = ctl[0];
    ctl_write_ = ctl[1];
    thread_ = std::thread([this] { main(); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [&] { return ready_; });
  }

  ~NetnsTun() {
    stop_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    for (int fd : {tun_, pump_fd_, stream_fd_, ctl_read_, ctl_write_})
      if (fd >= 0) ::close(fd);
  }

  bool available() const { return reason_.empty(); }
  // Why the namespace could not be made (no privilege, no TUN device...).
  const std::string& reason() const { return reason_; }

  // The tunnel's end of the stream; the caller owns it afterwards.
  int release_stream_fd() {
    int fd = stream_fd_;
    stream_fd_ = -1;
    return fd;
  }

  // The TUN device itself, for a caller that moves its packets (one per read or write) without
  // the stream; the pump leaves it alone from now on, and the caller owns it.
  int release_tun_fd() {
    int fd = -1;
    run_inside([&] {
      fd = tun_;
      tun_ = -1;
    });
    return fd;
  }

  // How many packets the device holds for its reader before the kernel drops more.
  bool set_queue_length(int packets) {
    bool ok = false;
    run_inside([&] {
      const int control = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ifreq ifr{};
      std::strncpy(ifr.ifr_name, "tun0", IFNAMSIZ - 1);
      ifr.ifr_qlen = packets;
      ok = control >= 0 && ::ioctl(control, SIOCSIFTXQLEN, &ifr) == 0;
      if (control >= 0) ::close(control);
    });
    return ok;
  }

  // Whether the namespace's TCP falls back to slow start after an idle spell (Linux does by
  // default); off, a sender that paused goes on at the window it had.
  bool set_slow_start_after_idle(bool on) {
    bool ok = false;
    run_inside([&] {
      FILE* f = std::fopen("/proc/sys/net/ipv4/tcp_slow_start_after_idle", "w");
      if (!f) return;
      ok = std::fputs(on ? "1" : "0", f) >= 0;
      ok = std::fclose(f) == 0 && ok;
    });
    return ok;
  }

  // A socket inside the namespace.
  int socket(int domain, int type) {
    int result = -1;
    run_inside([&] { result = ::socket(domain, type | SOCK_CLOEXEC, 0); });
    return result;
  }

  // While set, packets are lost both ways (a silent peer).
  void set_blackhole(bool on) { blackhole_ = on; }
  // Ends the stream as a broken link would.
  void cut_stream() {
    run_inside([&] {
      if (pump_fd_ >= 0) ::close(pump_fd_);
      pump_fd_ = -1;
    });
  }
  std::size_t packets_to_kernel() const { return to_kernel_.load(); }
  std::size_t largest_packet_to_kernel() const { return largest_.load(); }
  // One of the namespace's TCP counters ("TcpExt" in /proc/net/netstat, e.g. TCPOFOQueue: segments
  // that arrived after a gap); -1 when there is no such counter.
  long long tcp_counter(const std::string& name) {
    long long found = -1;
    run_inside([&] {
      FILE* f = std::fopen("/proc/thread-self/net/netstat", "r");
      if (!f) return;
      std::vector<std::string> names;
      char line[8192];
      while (found < 0 && std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TcpExt:", 7) != 0) continue;
        std::vector<std::string> words;
        for (char* word = std::strtok(line + 7, " \n"); word; word = std::strtok(nullptr, " \n")) words.push_back(word);
        if (names.empty()) {
          names = std::move(words);
          continue;
        }
        for (std::size_t i = 0; i < names.size() && i < words.size(); ++i)
          if (names[i] == name) found = std::stoll(words[i]);
      }
      std::fclose(f);
    });
    return found;
  }
  // The namespace's IPv6 counters that are not zero (for failure messages).
  std::string ipv6_counters() {
    std::string out;
    run_inside([&] {
      FILE* f = std::fopen("/proc/thread-self/net/snmp6", "r");
      if (!f) return;
      char name[128];
      unsigned long long value;
      while (std::fscanf(f, "%127s %llu", name, &value) == 2)
        if (value != 0) out += std::string(name) + "=" + std::to_string(value) + " ";
      std::fclose(f);
    });
    return out;
  }

 private:
  void fail(std::string why) { reason_ = std::move(why) + " (" + std::strerror(errno) + ")"; }

  void main() {
    setup();
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    if (available()) pump();
  }

  void setup() {
    if (::unshare(CLONE_NEWNET) != 0) return fail("cannot make a network namespace");
    tun_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (tun_ < 0) return fail("cannot open /dev/net/tun");
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, "tun0", IFNAMSIZ - 1);
    if (::ioctl(tun_, TUNSETIFF, &ifr) != 0) return fail("cannot make a TUN device");
    int control = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) return fail("no IPv6 socket");
    ifr.ifr_mtu = mtu_;
    bool ok = ::ioctl(control, SIOCSIFMTU, &ifr) == 0;
    ifr.ifr_flags = IFF_UP;
    ok = ok && ::ioctl(control, SIOCSIFFLAGS, &ifr) == 0;
    // The kernel marks the link operational a moment later, and drops what arrives before.
    for (int i = 0; ok && i < 400; ++i) {
      if (::ioctl(control, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING)) break;
      ::usleep(5000);
    }
    ok = ok && (ifr.ifr_flags & IFF_RUNNING);
    ::close(control);
    if (!ok) return fail("cannot bring the TUN device up");
    const unsigned index = if_nametoindex("tun0");
    if (!add_address(index, peer_)) return fail("cannot add " + peer_);
    for (const auto& a : extra_)
      if (!add_address(index, a)) return fail("cannot add " + a);
    // Even without duplicate detection the kernel takes an address into use from a work queue, a
    // moment after the request was acknowledged; until then it drops packets sent to it.
    if (!wait_for_local_route(peer_)) return fail("address " + peer_ + " never came into use");
    for (const auto& a : extra_)
      if (!wait_for_local_route(a)) return fail("address " + a + " never came into use");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail("socketpair failed");
    pump_fd_ = pair[0];
    stream_fd_ = pair[1];
    ::fcntl(pump_fd_, F_SETFL, O_NONBLOCK);
  }

  // Waits until the namespace's routing table holds the address's local route (prefix 128).
  static bool wait_for_local_route(const std::string& text) {
    in6_addr address{};
    if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return false;
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", address.s6_addr[i]);
    const std::string wanted = std::string(hex) + " 80 ";
    for (int attempt = 0; attempt < 400; ++attempt) {
      FILE* f = std::fopen("/proc/thread-self/net/ipv6_route", "r");
      char line[256];
      bool found = false;
      while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, wanted.c_str(), wanted.size()) == 0) found = true;
      if (f) std::fclose(f);
      if (found) return true;
      ::usleep(5000);
    }
    return false;
  }

  static bool add_address(unsigned index, const std::string& text) {
    struct {
      nlmsghdr header;
      ifaddrmsg message;
      char attributes[64];
    } request{};
    in6_addr address{};
    if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return false;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_NEWADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    request.message.ifa_family = AF_INET6;
    request.message.ifa_prefixlen = 64;
    request.message.ifa_index = index;
    auto add = [&](unsigned short type, const void* data, std::size_t length) {
      auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
      rta->rta_type = type;
      rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
      std::memcpy(RTA_DATA(rta), data, length);
      request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(rta->rta_len);
    };
    add(IFA_LOCAL, &address, sizeof address);
    add(IFA_ADDRESS, &address, sizeof address);
    const std::uint32_t flags = IFA_F_NODAD;
    add(IFA_FLAGS, &flags, sizeof flags);
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    bool ok = ::send(fd, &request, request.header.nlmsg_len, 0) == static_cast<ssize_t>(request.header.nlmsg_len);
    char reply[512];
    ok = ok && ::recv(fd, reply, sizeof reply, 0) > 0 &&
         reinterpret_cast<nlmsghdr*>(reply)->nlmsg_type == NLMSG_ERROR &&
         static_cast<nlmsgerr*>(NLMSG_DATA(reinterpret_cast<nlmsghdr*>(reply)))->error == 0;
    ::close(fd);
    return ok;
  }

  void run_inside(const std::function<void()>& task) {
    if (std::this_thread::get_id() == thread_.get_id() || !available()) {
      if (available()) task();
      return;
    }
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back([&] {
        task();
        std::lock_guard inner(mutex_);
        done = true;
        task_cv_.notify_all();
      });
    }
    wake();
    std::unique_lock lock(mutex_);
    task_cv_.wait(lock, [&] { return done; });
  }

  void wake() {
    if (ctl_write_ >= 0) {
      const char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(ctl_write_, &byte, 1);
    }
  }

  // Whole IP packets from the stream's byte sequence (independent of the library's framer).
  static std::size_t packet_length(const std::vector<std::uint8_t>& b) {
    if (b.size() < 6) return 0;
    if ((b[0] >> 4) == 6) return 40 + ((std::size_t{b[4]} << 8) | b[5]);
    return (std::size_t{b[2]} << 8) | b[3];
  }

  // Never blocks on the stream: packets from the kernel wait in `to_stream` while the stream is
  // full, and the stream is read meanwhile, so a peer that writes before it reads cannot lock
  // both ways. Past the backlog the kernel's packets are dropped, as a full link queue does.
  static constexpr std::size_t backlog = 4 << 20;

  void pump() {
    std::vector<std::uint8_t> from_stream;
    std::vector<std::uint8_t> to_stream;
    std::vector<std::uint8_t> packet(65536 + 64);
    while (!stop_) {
      const short stream_events = POLLIN | (to_stream.empty() ? 0 : POLLOUT);
      // A released TUN device (-1) is left out of the poll.
      pollfd fds[3] = {{ctl_read_, POLLIN, 0}, {tun_, POLLIN, 0}, {pump_fd_, stream_events, 0}};
      ::poll(fds, pump_fd_ >= 0 ? 3 : 2, -1);
      if (fds[0].revents) run_tasks();
      if (fds[1].revents & POLLIN) {
        for (;;) {
          ssize_t n = ::read(tun_, packet.data(), packet.size());
          if (n <= 0) break;
          if (!blackhole_ && pump_fd_ >= 0 && to_stream.size() - sent_ + static_cast<std::size_t>(n) <= backlog)
            to_stream.insert(to_stream.end(), packet.begin(), packet.begin() + n);
        }
      }
      if (pump_fd_ < 0) {
        to_stream.clear();
        sent_ = 0;
        continue;
      }
      flush(to_stream);
      if (fds[2].revents & (POLLIN | POLLHUP)) {
        std::uint8_t chunk[65536];
        ssize_t n = ::read(pump_fd_, chunk, sizeof chunk);
        if (n <= 0) {
          if (n == 0 || errno != EAGAIN) {
            ::close(pump_fd_);
            pump_fd_ = -1;
          }
          continue;
        }
        from_stream.insert(from_stream.end(), chunk, chunk + n);
        for (std::size_t len; (len = packet_length(from_stream)) != 0 && from_stream.size() >= len;) {
          if (!blackhole_ && ::write(tun_, from_stream.data(), len) == static_cast<ssize_t>(len)) {
            ++to_kernel_;
            if (len > largest_) largest_ = len;
          }
          from_stream.erase(from_stream.begin(), from_stream.begin() + static_cast<std::ptrdiff_t>(len));
        }
      }
    }
  }

  void run_tasks() {
    char drain[64];
    while (::read(ctl_read_, drain, sizeof drain) > 0) {
    }
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
  }

  // Sends what the stream takes now; the rest waits for the next turn. `sent_` bytes at the front
  // of `pending` are gone already.
  void flush(std::vector<std::uint8_t>& pending) {
    while (sent_ < pending.size()) {
      const ssize_t w = ::send(pump_fd_, pending.data() + sent_, pending.size() - sent_, MSG_NOSIGNAL);
      if (w <= 0) {
        if (w < 0 && errno != EAGAIN) sent_ = pending.size();
        break;
      }
      sent_ += static_cast<std::size_t>(w);
    }
    if (sent_ == pending.size()) {
      pending.clear();
      sent_ = 0;
    } else if (sent_ > backlog / 4) {
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(sent_));
      sent_ = 0;
    }
  }

  std::string peer_;
  std::vector<std::string> extra_;
  int mtu_;
  std::string reason_;
  int tun_ = -1;
  int pump_fd_ = -1;
  std::size_t sent_ = 0;
  int stream_fd_ = -1;
  int ctl_read_ = -1;
  int ctl_write_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  std::condition_variable task_cv_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> blackhole_{false};
  std::atomic<std::size_t> to_kernel_{0};
  std::atomic<std::size_t> largest_{0};
  std::deque<std::function<void()>> tasks_;
};

}  // namespace pelorus::testing
