// DNS-SD (Bonjour) browsing and announcing as the program sees it: services
// found by name, resolved to socket addresses, a port and a TXT record, and
// announcements whose fate arrives as replies carrying DNS-SD's error codes
// and flags. The system's implementation is Avahi (`systemDnsSd`); tests put
// a fake in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace valtric::platform::dnssd {

using Bytes = std::vector<std::uint8_t>;

// DNS-SD's error codes, as registration results and replies carry them.
enum Error : std::int32_t {
  kNoError = 0,
  kUnknown = -65537,
  kNoMemory = -65539,
  kBadParam = -65540,
  kNameConflict = -65548,
  kNoAuth = -65555,
  kServiceNotRunning = -65563,
  kPolicyDenied = -65570,
};

// The reply flag that says the announcement is up.
inline constexpr std::uint32_t kFlagsAdd = 0x2;

// Runs a task on the thread or queue that owns the receiving object; replies
// and browse events only ever arrive through it.
using Dispatch = std::function<void(std::function<void()>)>;

// A service found by a browser. Used on the browser's dispatch only.
class Service {
 public:
  virtual ~Service() = default;
  virtual const std::string& name() const = 0;
  // Resolves in the background for up to `timeout` seconds; `resolved` runs
  // (through the dispatch) each time addresses, port or TXT record arrive.
  virtual void resolve(double timeout, std::function<void()> resolved) = 0;
  // Ends resolving; `resolved` is not called any more.
  virtual void stop() = 0;
  // The port once resolved, else -1.
  virtual int port() const = 0;
  // Socket addresses (sockaddr_in or sockaddr_in6 bytes) in the order found.
  virtual std::vector<Bytes> addresses() const = 0;
  // The TXT record in DNS-SD's wire layout, when one arrived.
  virtual std::optional<Bytes> txtRecord() const = 0;
};

class Browser {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void found(std::shared_ptr<Service> service) = 0;
    virtual void removed(const std::string& name) = 0;
    // The search could not start, or broke off.
    virtual void didNotSearch() = 0;
  };

  virtual ~Browser() = default;
  // Searches for `type` in `domain`; events go to `delegate` until `stop`.
  virtual void search(const std::string& type, const std::string& domain, Delegate* delegate) = 0;
  // Ends the search; no event is delivered afterwards. May be searched again.
  virtual void stop() = 0;
};

// One announcement. Destroying it withdraws the announcement; no reply is
// delivered once the destructor has begun.
class Registration {
 public:
  virtual ~Registration() = default;
  // Starts delivering replies through `dispatch`; an error code, 0 when done.
  virtual std::int32_t monitor(Dispatch dispatch) = 0;
};

struct Announcement {
  std::string name;
  std::string type;
  std::string domain;
  std::uint16_t port = 0;
  Bytes txt;  // DNS-SD's wire layout; empty for none
};

// Called with a reply's flags and error code; may come again later when the
// announcement goes and comes back.
using RegisterReply = std::function<void(std::uint32_t flags, std::int32_t error)>;

struct RegisterResult {
  std::int32_t error = kNoError;
  std::unique_ptr<Registration> registration;  // none when `error` is set
};

class DnsSd {
 public:
  virtual ~DnsSd() = default;
  virtual std::unique_ptr<Browser> browser(Dispatch dispatch) = 0;
  virtual RegisterResult registerService(const Announcement& announcement, RegisterReply reply) = 0;
};

// The system's DNS-SD: Avahi's daemon on the system bus.
DnsSd& systemDnsSd();

}  // namespace valtric::platform::dnssd
