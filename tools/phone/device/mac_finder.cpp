/*
 * Searches DNS-SD for services of one type and turns the answers into a sorted list of names and
 * endpoints. findAnnounced owns the whole search: the browser's events are queued in an Inbox and
 * run on the calling thread, where Search keeps the services seen so far. Between short waits it
 * asks Search for what has resolved, and shortens its deadline once there is something. Because
 * events and reads share that one thread, Search needs no lock; only the Inbox's queue has one. A
 * search that could not be made ends in an exception, one that found nothing in an empty list.
 */
#include "tools/phone/device/mac_finder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/dnssd/txt_record.hpp"

namespace tools::phone::device {

namespace {

namespace dnssd = valtric::platform::dnssd;

constexpr const char* kType = "_remotepairing-pairable-host._tcp";
constexpr const char* kDomain = "local.";
constexpr double kResolveSeconds = 5;

// Events of the search, run on the thread that waits for them.
class Inbox {
 public:
  // The returned function keeps a pointer to this Inbox, so the Inbox must outlive whatever was
  // given it. It may be called from other threads; the task itself waits for serveUntil.
  dnssd::Dispatch dispatch() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      arrived_.notify_one();
    };
  }
  // Runs what arrives until `deadline`.
  void serveUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // At the deadline the wait still reports whether a task is queued, so tasks already there are
    // run before this returns.
    while (arrived_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task runs without the lock, as it may dispatch further tasks, and locking the mutex
      // twice on one thread would hang.
      lock.unlock();
      task();
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> tasks_;
};

// Takes the address from a raw sockaddr but the port from the argument. The size is checked
// against each structure first, and a short buffer or another family gives nullopt.
std::optional<asio::ip::tcp::endpoint> endpointOf(const dnssd::Bytes& socketAddress, int port) {
  if (socketAddress.size() >= sizeof(sockaddr_in) &&
      reinterpret_cast<const sockaddr*>(socketAddress.data())->sa_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, socketAddress.data(), sizeof v4);
    // address_v4 takes the number in host order, hence ntohl; the IPv6 bytes below stay in network
    // order as address_v6 expects.
    return asio::ip::tcp::endpoint(asio::ip::address_v4(ntohl(v4.sin_addr.s_addr)), std::uint16_t(port));
  }
  if (socketAddress.size() >= sizeof(sockaddr_in6) &&
      reinterpret_cast<const sockaddr*>(socketAddress.data())->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, socketAddress.data(), sizeof v6);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), v6.sin6_addr.s6_addr, bytes.size());
    // The scope id is kept because a link-local address such as fe80::1 names no interface without
    // it.
    return asio::ip::tcp::endpoint(asio::ip::address_v6(bytes, v6.sin6_scope_id), std::uint16_t(port));
  }
  return std::nullopt;
}

// Holds the services by instance name and changes them only from browser events. An instance given
// to the constructor narrows the search to that one name.
class Search final : public dnssd::Browser::Delegate {
 public:
  Search(std::optional<std::string> instance, UsableAddress usable)
      : instance_(std::move(instance)), usable_(std::move(usable)) {}

  std::map<std::string, std::shared_ptr<dnssd::Service>> services;
  bool failed = false;

  void found(std::shared_ptr<dnssd::Service> service) override {
    if (instance_ && service->name() != *instance_) return;
    auto& kept = services[service->name()];
    // The same instance can be reported more than once; the first service is kept, so it is
    // resolved a single time.
    if (kept) return;
    kept = service;
    // The callback is empty because findAnnounced polls macs() to see what has been resolved.
    service->resolve(kResolveSeconds, [] {});
  }
  void removed(const std::string& name) override {
    auto gone = services.find(name);
    if (gone == services.end()) return;
    gone->second->stop();
    services.erase(gone);
  }
  void didNotSearch() override { failed = true; }

  // Works out the list anew from the current services, so it can be called during the search and
  // again after it. Services without a port or a usable address are left out.
  std::vector<AnnouncedMac> macs(bool ipv6) const {
    std::vector<AnnouncedMac> found;
    for (const auto& [instance, service] : services) {
      if (service->port() <= 0) continue;
      std::optional<asio::ip::tcp::endpoint> chosen;
      std::vector<asio::ip::tcp::endpoint> endpoints;
      for (const auto& address : service->addresses()) {
        auto endpoint = endpointOf(address, service->port());
        if (!endpoint || (usable_ && !usable_(*endpoint))) continue;
        endpoints.push_back(*endpoint);
        if (!chosen || (endpoint->address().is_v6() == ipv6 && chosen->address().is_v6() != ipv6)) chosen = endpoint;
      }
      if (!chosen) continue;
      std::string name = instance;
      if (auto txt = service->txtRecord()) {
        const auto entries = dnssd::txtDictionary(*txt);
        // A missing or empty "name" entry leaves the instance name in place.
        if (auto given = entries.find("name"); given != entries.end() && !given->second.empty())
          name.assign(given->second.begin(), given->second.end());
      }
      found.push_back({name, *chosen, std::move(endpoints)});
    }
    // Equal names are ordered by endpoint, so two Macs of the same name do not swap places between
    // calls.
    std::sort(found.begin(), found.end(), [](const AnnouncedMac& a, const AnnouncedMac& b) {
      return a.name != b.name ? a.name < b.name : a.endpoint < b.endpoint;
    });
    return found;
  }

 private:
  const std::optional<std::string> instance_;
  const UsableAddress usable_;
};

}  // namespace

std::vector<AnnouncedMac> findMacs(dnssd::DnsSd& dnssd, bool ipv6, FinderTimes times) {
  return findAnnounced(dnssd, kType, ipv6, times);
}

std::vector<AnnouncedMac> findAnnounced(dnssd::DnsSd& dnssd, const std::string& type, bool ipv6, FinderTimes times,
                                        const std::optional<std::string>& instance, const UsableAddress& usable) {
  using clock = std::chrono::steady_clock;
  // Converts through a double duration, so fractions such as 1.5 seconds survive.
  auto seconds = [](double s) { return std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(s)); };
  Inbox inbox;
  Search search(instance, usable);
  auto browser = dnssd.browser(inbox.dispatch());
  browser->search(type, kDomain, &search);
  const auto started = clock::now();
  std::optional<clock::time_point> seenOne;
  auto until = started + seconds(times.first);
  while (clock::now() < until && !search.failed) {
    // Waits in steps of at most 100 ms, so that a failure or a first result is noticed soon and
    // not only at the deadline.
    inbox.serveUntil(std::min(until, clock::now() + std::chrono::milliseconds(100)));
    // Counts only a service that macs() would list; one that was found but not yet resolved does
    // not start the shorter wait.
    if (!seenOne && !search.macs(ipv6).empty()) {
      seenOne = clock::now();
      // The deadline can only move closer. With the default 10 and 1.5 seconds, a Mac seen after 2
      // seconds ends the search at about 3.5, and one seen after 9.5 still ends it at 10.
      until = std::min(until, *seenOne + seconds(times.others));
    }
  }
  browser->stop();
  // The services are stopped but stay in the map, as the final macs() call still reads their ports
  // and addresses.
  for (auto& [name, service] : search.services) service->stop();
  if (search.failed) {
    throw std::runtime_error("no DNS-SD daemon answers here (start avahi-daemon), so no Mac can be found");
  }
  return search.macs(ipv6);
}

std::string describe(const AnnouncedMac& mac) {
  const auto& address = mac.endpoint.address();
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return mac.name + " at " + host + ":" + std::to_string(mac.endpoint.port());
}

}  // namespace tools::phone::device
