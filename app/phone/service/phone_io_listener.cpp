/*
 * Accepts connections on a Unix socket and an optional IPv4 socket, reads each request on its own
 * thread and hands it to the owner's callback on the loop's thread. The loop's watches accept,
 * check the peer and take a slot; the thread reads, gives the slot back and posts the result.
 * Counts and open reads sit behind one mutex in a shared block that threads may hold longer than
 * the listener lives. The posted step checks that the listener, and for IPv4 the same binding, is
 * still there.
 */
#include "phone/service/phone_io_listener.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/clock.hpp"
#include "base/failure.hpp"
#include "phone/service/phone_io.hpp"

namespace valtric::phone::service {

// What the connection threads share with the listener: the slots, the sockets being read (so the
// listener can end their reads when it goes) and whether it is still there.
struct PhoneListener::Shared {
  std::mutex lock;
  std::condition_variable idle;
  std::set<int> reading;
  int threads = 0;
  int slotsTaken = 0;
  bool gone = false;
};

namespace {

void makeBlocking(int socket) {
  int flags = ::fcntl(socket, F_GETFL);
  ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
}

void makeNonBlocking(int socket) {
  int flags = ::fcntl(socket, F_GETFL);
  ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

bool sameUser(int socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

std::optional<std::uint32_t> dottedQuad(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return address.s_addr;
}

}  // namespace

PhoneListener::PhoneListener(base::RunLoop& loop, std::filesystem::path endpoint, std::uint16_t port,
                             std::optional<Addresses> addresses)
    : loop_(loop),
      endpoint_(std::move(endpoint)),
      port_(port),
      addresses_(std::move(addresses)),
      shared_(std::make_shared<Shared>()) {}

// The watches go first so that no new thread can start. The shutdown calls then wake reads that
// block, and the wait is needed because the threads use `this` until their work returns.
PhoneListener::~PhoneListener() {
  bindVPN(std::nullopt);
  if (controlWatch_) loop_.cancel(controlWatch_);
  if (control_ >= 0) ::close(control_);
  std::unique_lock lock(shared_->lock);
  shared_->gone = true;
  for (int socket : shared_->reading) ::shutdown(socket, SHUT_RDWR);
  shared_->idle.wait(lock, [this] { return shared_->threads == 0; });
}

void PhoneListener::begin() {
  const base::Failure failed("Cannot create iPhone control socket.", base::ExitCode::appUnavailable);
  int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw failed;
  // bind fails on a path that already exists. PhoneService::begin holds its lock file before it
  // gets here, so the path removed isn't that of another running service.
  std::error_code ignored;
  std::filesystem::remove(endpoint_, ignored);
  if (!PhoneIO::local(socket, true, endpoint_) || ::listen(socket, backlog) != 0) {
    ::close(socket);
    throw failed;
  }
  makeNonBlocking(socket);
  control_ = socket;
  controlWatch_ = loop_.watch(socket, base::RunLoop::readable, [this](unsigned) { acceptControl(); });
}

void PhoneListener::bindVPN(const std::optional<record::PhoneConfig>& record) {
  if (!record || !record->hasTailscale()) {
    if (vpn_) {
      loop_.cancel(vpn_->watch);
      ::close(vpn_->socket);
      vpn_.reset();
    }
    return;
  }
  if (addresses_) return bindAddresses(addresses_->host, addresses_->phone);
  bindAddresses(record->host, record->phone);
}

void PhoneListener::bindAddresses(const std::string& hostText, const std::string& phoneText) {
  if (vpn_) return;
  auto host = dottedQuad(hostText);
  auto phone = dottedQuad(phoneText);
  // Zero is the wildcard address and would listen on every interface, so it is refused along with
  // text that doesn't parse.
  if (!host || *host == 0 || !phone) return;
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return;
  int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = *host;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket, backlog) != 0) {
    ::close(socket);
    return;
  }
  makeNonBlocking(socket);
  // Each binding gets a new identity, starting at 1: a request read under binding 1 is dropped if
  // binding 2 is in place when it reaches the loop.
  vpn_ = Vpn{socket, 0, ++generations_, hostText, *phone};
  vpn_->watch = loop_.watch(socket, base::RunLoop::readable, [this](unsigned) { acceptVpn(); });
}

int PhoneListener::reading() const {
  std::lock_guard lock(shared_->lock);
  return shared_->slotsTaken;
}

bool PhoneListener::takeSlot() {
  std::lock_guard lock(shared_->lock);
  // With 8 slots, the eighth connection raises the count from 7 to 8 and the ninth gets false.
  if (shared_->slotsTaken >= slots) return false;
  ++shared_->slotsTaken;
  return true;
}

bool PhoneListener::giveBackSlot(int socket) {
  std::lock_guard lock(shared_->lock);
  // Erased before the caller closes the socket or passes it on, so the destructor can't shut down
  // a descriptor number that has been reused.
  shared_->reading.erase(socket);
  --shared_->slotsTaken;
  return !shared_->gone;
}

void PhoneListener::acceptControl() {
  int socket = ::accept4(control_, nullptr, nullptr, SOCK_CLOEXEC);
  if (socket < 0) return;
  makeBlocking(socket);
  // takeSlot comes last: a connection turned away by the user check must not hold a slot, as
  // nothing would give it back.
  if (!sameUser(socket) || !takeSlot()) {
    ::close(socket);
    return;
  }
  spawn(socket, [this, socket] { readControl(socket); });
}

void PhoneListener::acceptVpn() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int socket = ::accept4(vpn_->socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (socket < 0) return;
  makeBlocking(socket);
  if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != vpn_->phone || !takeSlot()) {
    ::close(socket);
    return;
  }
  // The thread gets a copy of the binding because the loop may reset vpn_ during the read.
  spawn(socket, [this, socket, vpn = *vpn_] { readVpn(socket, vpn); });
}

// Runs `work` on a thread of its own, counted so the listener can wait for it; the slot taken
// for the connection is given back when `work` has read the request.
void PhoneListener::spawn(int socket, std::function<void()> work) {
  {
    // Counted before the thread exists, so the destructor can't find zero while one is about to
    // start.
    std::lock_guard lock(shared_->lock);
    shared_->reading.insert(socket);
    ++shared_->threads;
  }
  // The thread holds its own reference to Shared: the destructor may return once the count is
  // zero, while this thread still has the mutex to release.
  std::thread([shared = shared_, work = std::move(work)] {
    work();
    std::lock_guard lock(shared->lock);
    if (--shared->threads == 0) shared->idle.notify_all();
  }).detach();
}

void PhoneListener::readControl(int socket) {
  PhoneIO::timeout(socket);
  auto request = PhoneIO::line(socket, PhoneIO::requestLimit);
  if (!giveBackSlot(socket)) request.reset();
  if (!request) {
    ::close(socket);
    return;
  }
  loop_.post([this, weak = std::weak_ptr(shared_), socket, request = std::move(*request)]() mutable {
    auto alive = weak.lock();
    // Tested before `this` is touched. `gone` is needed too, since a finishing thread can keep
    // Shared alive for a moment after the listener is destroyed.
    if (!alive || alive->gone || !local) {
      ::close(socket);
      return;
    }
    local(socket, std::move(request));
  });
}

void PhoneListener::readVpn(int socket, Vpn vpn) {
  auto note = [this](const std::string& text) {
    if (diagnostic) diagnostic(text);
  };
  note("Paired phone opened connection");
  PhoneIO::timeout(socket);
  auto request = PhoneIO::receive(socket, vpn.host, [] { return base::systemClock().now(); });
  if (!giveBackSlot(socket)) request.reset();
  if (!request) {
    note("Phone connection ended without a complete valid request");
    ::close(socket);
    return;
  }
  loop_.post(
      [this, weak = std::weak_ptr(shared_), socket, identity = vpn.identity, request = std::move(*request)]() mutable {
        auto alive = weak.lock();
        if (!alive || alive->gone || !vpn_ || vpn_->identity != identity || !remote) {
          ::close(socket);
          return;
        }
        remote(socket, std::move(request.route), std::move(request.body));
      });
}

}  // namespace valtric::phone::service
