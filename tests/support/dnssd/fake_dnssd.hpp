// A DNS-SD of the test's making: browsers whose services the test finds, resolves and removes,
// and registrations whose replies the test sends. Events reach their receivers through the
// dispatch they were given, as the system's do, so they run when the test turns its loop.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dnssd/dnssd.hpp"

namespace valtric::testing {

namespace dnssd = platform::dnssd;

// Socket-address bytes of an IPv4 or IPv6 text, with `scope` for a link-local one.
inline dnssd::Bytes socketAddress(const std::string& text, std::uint16_t port, std::uint32_t scope = 0) {
  // Copies the whole structure, padding included, so the length of the result tells the families
  // apart as a sockaddr's size does.
  auto raw = [](const auto& address) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(&address);
    return dnssd::Bytes(begin, begin + sizeof address);
  };
  sockaddr_in v4{};
  // inet_pton gives 1 only for a dotted IPv4 text. "fe80::1" gives 0 here and goes on to the IPv6
  // branch below; `scope` has no effect on an IPv4 address.
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return raw(v4);
  }
  sockaddr_in6 v6{};
  inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr);
  v6.sin6_family = AF_INET6;
  // Ports in a socket address are in network byte order: port 80 is stored as the bytes 00 50.
  v6.sin6_port = htons(port);
  v6.sin6_scope_id = scope;
  return raw(v6);
}

// TXT record bytes of "key=value" entries.
inline dnssd::Bytes txtRecord(const std::vector<std::string>& entries) {
  dnssd::Bytes out;
  for (const auto& e : entries) {
    // Each entry goes behind a single length byte, so it may be at most 255 bytes long. "a=1"
    // becomes 03 61 3D 31, and no entries at all give empty bytes.
    out.push_back(static_cast<std::uint8_t>(e.size()));
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// Must be owned by a shared_ptr, as FakeSearch::find makes it, because answer calls
// shared_from_this, which throws std::bad_weak_ptr for an object without such an owner.
class FakeService : public dnssd::Service, public std::enable_shared_from_this<FakeService> {
 public:
  explicit FakeService(std::string name) : name_(std::move(name)) {}

  const std::string& name() const override { return name_; }
  // Only keeps the request. No clock runs against `timeout`, so a test reads the value through
  // timeout() and decides itself whether an answer comes. A second resolve replaces the first
  // callback.
  void resolve(double timeout, std::function<void()> resolved) override {
    timeout_ = timeout;
    resolved_ = std::move(resolved);
  }
  void stop() override {
    ++stops_;
    // Dropping the callback is what silences an answer already queued, since that task looks at
    // resolved_ when it runs. It also makes resolving() false.
    resolved_ = nullptr;
  }
  int port() const override { return port_; }
  std::vector<dnssd::Bytes> addresses() const override { return addresses_; }
  std::optional<dnssd::Bytes> txtRecord() const override { return txt_; }

  // The service's answer; the resolve callback runs through `dispatch` while resolving.
  void answer(const dnssd::Dispatch& dispatch, int port, std::vector<dnssd::Bytes> addresses,
              std::optional<dnssd::Bytes> txt) {
    // The results are stored at once, before the dispatched task runs, so port(), addresses() and
    // txtRecord() show them even if resolve was not called.
    port_ = port;
    addresses_ = std::move(addresses);
    txt_ = std::move(txt);
    // The task holds a shared_ptr to the service, so the service lives until the task has run even
    // if browser and test have both let go of it.
    dispatch([self = shared_from_this()] {
      // The callback stays in place after it runs, so resolving() remains true until stop, and a
      // second answer calls it again.
      if (self->resolved_) self->resolved_();
    });
  }

  std::optional<double> timeout() const { return timeout_; }
  bool resolving() const { return resolved_ != nullptr; }
  int stops() const { return stops_; }

 private:
  std::string name_;
  int port_ = -1;
  std::vector<dnssd::Bytes> addresses_;
  std::optional<dnssd::Bytes> txt_;
  std::optional<double> timeout_;
  std::function<void()> resolved_;
  int stops_ = 0;
};

// What the test sees of one browser, shared with the browser itself.
struct FakeSearch {
  dnssd::Dispatch dispatch;
  // Null before the first search and again after stop or the browser's destruction. It is not
  // owned.
  dnssd::Browser::Delegate* delegate = nullptr;
  std::string type, domain;
  int searches = 0;

  void deliver(std::function<void(dnssd::Browser::Delegate&)> event) {
    // The delegate is checked when the event runs, not when it is queued: an event sent before
    // stop but turned after it is dropped. The task holds a plain `this`, so the search must
    // outlive its queued events; FakeDnsSd::searches keeps it.
    dispatch([this, event] {
      if (delegate) event(*delegate);
    });
  }
  std::shared_ptr<FakeService> find(const std::string& name) {
    auto service = std::make_shared<FakeService>(name);
    // The test gets the service back at once, while the delegate hears of it only when the
    // dispatch runs this. Both hold the same object, so the test can answer the resolve the
    // receiver starts.
    deliver([service](auto& d) { d.found(service); });
    return service;
  }
  void lose(const std::string& name) {
    deliver([name](auto& d) { d.removed(name); });
  }
  void fail() {
    deliver([](auto& d) { d.didNotSearch(); });
  }
  // Resolves `service` through this browser's dispatch.
  void answer(FakeService& service, int port, std::vector<dnssd::Bytes> addresses, std::optional<dnssd::Bytes> txt) {
    service.answer(dispatch, port, std::move(addresses), std::move(txt));
  }
};

class FakeBrowser : public dnssd::Browser {
 public:
  explicit FakeBrowser(std::shared_ptr<FakeSearch> search) : search_(std::move(search)) {}
  // The search outlives the browser because FakeDnsSd holds it too, so clearing the delegate here
  // keeps later events from reaching a receiver that may be gone.
  ~FakeBrowser() override { search_->delegate = nullptr; }
  void search(const std::string& type, const std::string& domain, Delegate* delegate) override {
    search_->type = type;
    search_->domain = domain;
    search_->delegate = delegate;
    ++search_->searches;
  }
  void stop() override { search_->delegate = nullptr; }

 private:
  std::shared_ptr<FakeSearch> search_;
};

struct FakeAnnouncement {
  dnssd::Announcement announcement;
  dnssd::RegisterReply reply;
  dnssd::Dispatch dispatch;
  bool withdrawn = false;

  // A reply of the system's, through the registration's dispatch.
  void answer(std::uint32_t flags, std::int32_t error) {
    // Withdrawal is tested twice: here, and again in the task, since the registration may be
    // destroyed between queueing and running. Before a successful monitor there is no dispatch,
    // and the reply is not sent.
    if (dispatch && !withdrawn)
      dispatch([this, flags, error] {
        if (!withdrawn) reply(flags, error);
      });
  }
};

class FakeDnsSd : public dnssd::DnsSd {
 public:
  std::unique_ptr<dnssd::Browser> browser(dnssd::Dispatch dispatch) override {
    auto search = std::make_shared<FakeSearch>();
    search->dispatch = std::move(dispatch);
    // One entry per browser in order of creation, so searches.back() belongs to the newest one.
    searches.push_back(search);
    return std::make_unique<FakeBrowser>(search);
  }

  dnssd::RegisterResult registerService(const dnssd::Announcement& announcement, dnssd::RegisterReply reply) override {
    // A refused registration leaves no entry in `announcements`, and its reply is discarded
    // without being called.
    if (registerError != dnssd::kNoError) return {registerError, nullptr};
    auto made = std::make_shared<FakeAnnouncement>();
    made->announcement = announcement;
    made->reply = std::move(reply);
    announcements.push_back(made);
    return {dnssd::kNoError, std::make_unique<Registration>(made, monitorError)};
  }

  std::vector<std::shared_ptr<FakeSearch>> searches;
  std::vector<std::shared_ptr<FakeAnnouncement>> announcements;
  std::int32_t registerError = dnssd::kNoError;  // what registering answers
  std::int32_t monitorError = dnssd::kNoError;   // what attaching the dispatch answers

 private:
  class Registration : public dnssd::Registration {
   public:
    Registration(std::shared_ptr<FakeAnnouncement> made, std::int32_t monitorError)
        : made_(std::move(made)), monitorError_(monitorError) {}
    // Destroying the registration is the withdrawal. The announcement itself stays in the list, so
    // a test can still look at what was announced and see `withdrawn` set.
    ~Registration() override { made_->withdrawn = true; }
    std::int32_t monitor(dnssd::Dispatch dispatch) override {
      // On an error the dispatch stays unset, so FakeAnnouncement::answer sends nothing for this
      // registration.
      if (monitorError_ == dnssd::kNoError) made_->dispatch = std::move(dispatch);
      return monitorError_;
    }

   private:
    std::shared_ptr<FakeAnnouncement> made_;
    std::int32_t monitorError_;
  };
};

}  // namespace valtric::testing
