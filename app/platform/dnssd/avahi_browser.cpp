/*
 * Browses for services with an Avahi client and resolves them on request. Avahi's callbacks arrive
 * on the poll's thread with its lock held; they update the sightings of each service and queue
 * what the caller should hear on the dispatch. Queued tasks hold weak pointers and look at the
 * delegate or callback only when they run, so stopping also silences what is already queued. On
 * closing, services are detached under the lock before the connection frees the client, because
 * callers may keep a service longer than the search that found it.
 */
#include "platform/dnssd/avahi_browser.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <avahi-client/lookup.h>
#include <avahi-common/timeval.h>

#include <cstring>
#include <list>
#include <map>
#include <mutex>

#include "platform/dnssd/avahi_connection.hpp"

namespace valtric::platform::dnssd {
namespace {

// Copies the object's raw memory, so T has to be trivially copyable. The size of the result tells
// a reader which socket address structure it holds.
template <class T>
Bytes bytesOf(const T& value) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(&value);
  return Bytes(begin, begin + sizeof value);
}

// Builds the socket address for one answer. Avahi gives the port in host order, hence htons, but
// the address bytes already in network order, so they are copied unchanged. Port 49152 (0xC000) is
// stored as the bytes C0 00.
Bytes socketAddress(const AvahiAddress& address, AvahiIfIndex interface, std::uint16_t port) {
  if (address.proto == AVAHI_PROTO_INET) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = address.data.ipv4.address;
    return bytesOf(v4);
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  std::memcpy(v6.sin6_addr.s6_addr, address.data.ipv6.address, sizeof v6.sin6_addr.s6_addr);
  // A link-local address means nothing without its interface. The check for a positive index keeps
  // Avahi's negative "unspecified" value from being cast into a huge scope number.
  if (IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr) && interface > 0) v6.sin6_scope_id = static_cast<std::uint32_t>(interface);
  return bytesOf(v6);
}

Bytes txtBytes(AvahiStringList* txt) {
  // The first call has no buffer and only measures; the second writes the record and returns the
  // length used.
  Bytes record(avahi_string_list_serialize(txt, nullptr, 0));
  record.resize(avahi_string_list_serialize(txt, record.data(), record.size()));
  return record;
}

// One service name with its sightings. Its data is guarded by the poll's lock;
// `resolved_` belongs to the dispatch.
class AvahiService final : public Service, public std::enable_shared_from_this<AvahiService> {
 public:
  AvahiService(std::shared_ptr<AvahiConnection> connection, Dispatch dispatch, std::string name, std::string type,
               std::string domain)
      : connection_(std::move(connection)),
        dispatch_(std::move(dispatch)),
        name_(std::move(name)),
        type_(std::move(type)),
        domain_(std::move(domain)) {}

  const std::string& name() const override { return name_; }

  // The callback is set before taking the lock because only the dispatch touches it. Keeping the
  // timeout lets sightings that arrive later start resolving by themselves; sightings that already
  // have a resolver are left alone.
  void resolve(double timeout, std::function<void()> resolved) override {
    resolved_ = std::move(resolved);
    AvahiConnection::Lock lock(*connection_);
    if (detached_) return;
    timeout_ = timeout;
    for (auto& sighting : sightings_) startResolving(sighting);
  }

  void stop() override {
    // An answer may already be queued on the dispatch; with the callback cleared, it does nothing
    // when it runs. Addresses, port and TXT record found so far stay readable.
    resolved_ = nullptr;
    AvahiConnection::Lock lock(*connection_);
    timeout_.reset();
    for (auto& sighting : sightings_) stopResolving(sighting);
  }

  // Gives -1 until a sighting has been resolved. If several have, the one latest in the list
  // decides.
  int port() const override {
    AvahiConnection::Lock lock(*connection_);
    int port = -1;
    for (const auto& sighting : sightings_)
      if (sighting.port >= 0) port = sighting.port;
    return port;
  }

  // Gives one entry for each sighting that has an address, so the list grows as interfaces and
  // families answer one by one. Equal addresses are not merged.
  std::vector<Bytes> addresses() const override {
    AvahiConnection::Lock lock(*connection_);
    std::vector<Bytes> found;
    for (const auto& sighting : sightings_)
      if (!sighting.address.empty()) found.push_back(sighting.address);
    return found;
  }

  std::optional<Bytes> txtRecord() const override {
    AvahiConnection::Lock lock(*connection_);
    std::optional<Bytes> record;
    for (const auto& sighting : sightings_)
      if (sighting.txt) record = sighting.txt;
    return record;
  }

  // The rest runs with the poll's lock held.
  void sighted(AvahiIfIndex interface, AvahiProtocol protocol) {
    // A pair of interface and protocol is kept once; a repeated report changes nothing.
    for (const auto& sighting : sightings_)
      if (sighting.interface == interface && sighting.protocol == protocol) return;
    auto& sighting =
        sightings_.emplace_back(Sighting{this, interface, protocol, nullptr, nullptr, {}, -1, std::nullopt});
    // A set timeout means resolve was called earlier, so the newcomer joins without another call.
    if (timeout_) startResolving(sighting);
  }

  // Whether any sighting is left.
  bool lost(AvahiIfIndex interface, AvahiProtocol protocol) {
    for (auto it = sightings_.begin(); it != sightings_.end(); ++it) {
      if (it->interface != interface || it->protocol != protocol) continue;
      // The resolver and the deadline both hold a pointer to this sighting, so they must be freed
      // before it is erased.
      stopResolving(*it);
      sightings_.erase(it);
      break;
    }
    return !sightings_.empty();
  }

  // Before the connection closes: nothing made on it is touched afterwards.
  void detach() {
    for (auto& sighting : sightings_) stopResolving(sighting);
    // A caller may still hold the service and call resolve; the flag keeps that from making a
    // resolver on a freed client.
    detached_ = true;
  }

 private:
  // One interface and address family on which the name was reported. Its address is the context
  // pointer of both Avahi callbacks, so it must not move while either is pending. Until an answer
  // arrives, the address is empty, the port is -1 and the TXT record is unset.
  struct Sighting {
    AvahiService* owner;
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    AvahiServiceResolver* resolver = nullptr;
    AvahiTimeout* deadline = nullptr;
    Bytes address;
    int port = -1;
    std::optional<Bytes> txt;
  };

  // Needs the lock and a set timeout_. The sighting's protocol is passed twice, for the query and
  // for the address wanted, so an IPv6 sighting yields an IPv6 address.
  void startResolving(Sighting& sighting) {
    if (sighting.resolver != nullptr || detached_) return;
    sighting.resolver = avahi_service_resolver_new(connection_->client(), sighting.interface, sighting.protocol,
                                                   name_.c_str(), type_.c_str(), domain_.c_str(), sighting.protocol,
                                                   AvahiLookupFlags(0), &AvahiService::resolverAnswered, &sighting);
    // The sighting stays without a resolver, so a later resolve tries it again.
    if (sighting.resolver == nullptr) return;
    timeval when{};
    // Avahi counts in milliseconds: a timeout of 5.0 becomes a deadline 5000 ms from now.
    avahi_elapse_time(&when, static_cast<unsigned>(*timeout_ * 1000), 0);
    const AvahiPoll* api = connection_->pollApi();
    sighting.deadline = api->timeout_new(api, &when, &AvahiService::deadlinePassed, &sighting);
  }

  // Can be called repeatedly, as the pointers are cleared after freeing. Both callbacks use it as
  // well to end their own resolver.
  void stopResolving(Sighting& sighting) {
    if (sighting.deadline != nullptr) connection_->pollApi()->timeout_free(sighting.deadline);
    if (sighting.resolver != nullptr) avahi_service_resolver_free(sighting.resolver);
    sighting.deadline = nullptr;
    sighting.resolver = nullptr;
  }

  static void resolverAnswered(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                               const char*, const char*, const char*, const char*, const AvahiAddress* address,
                               std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
    auto& sighting = *static_cast<Sighting*>(context);
    AvahiService& service = *sighting.owner;
    if (event != AVAHI_RESOLVER_FOUND || address == nullptr) {
      service.stopResolving(sighting);
      return;
    }
    // The deadline limits only the wait for a first answer. The resolver is kept, so later changes
    // to the service come through here again.
    if (sighting.deadline != nullptr) service.connection_->pollApi()->timeout_free(sighting.deadline);
    sighting.deadline = nullptr;
    sighting.address = socketAddress(*address, interface, port);
    sighting.port = port;
    sighting.txt = txtBytes(txt);
    // The callback must not run on this thread: it may call port() or addresses(), which take the
    // lock already held here. The weak pointer lets the service go away while the task is queued.
    service.dispatch_([weak = service.weak_from_this()] {
      if (auto self = weak.lock(); self && self->resolved_) self->resolved_();
    });
  }

  // Gives up on this sighting without telling the caller; other sightings keep resolving.
  static void deadlinePassed(AvahiTimeout*, void* context) {
    auto& sighting = *static_cast<Sighting*>(context);
    sighting.owner->stopResolving(sighting);
  }

  // Shared, so that a service outliving its search still has a connection object to lock, even
  // after that was closed.
  std::shared_ptr<AvahiConnection> connection_;
  Dispatch dispatch_;
  const std::string name_, type_, domain_;
  std::list<Sighting> sightings_;  // stable addresses: Avahi holds pointers to them
  std::optional<double> timeout_;  // set while resolving
  bool detached_ = false;
  std::function<void()> resolved_;
};

}  // namespace

// The state of one search. Avahi's browser holds a plain pointer to it, which stays valid because
// close() ends the poll's thread before the search is released.
struct AvahiBrowser::Search : std::enable_shared_from_this<Search> {
  Dispatch dispatch;
  Delegate* delegate = nullptr;  // the dispatch's; none once stopped
  std::string type, domain;
  std::shared_ptr<AvahiConnection> connection;
  // Not freed separately: it goes with the client when the connection closes.
  AvahiServiceBrowser* browser = nullptr;
  std::map<std::string, std::shared_ptr<AvahiService>> services;  // under the poll's lock

  // Delivers an event through the dispatch unless the search stopped first.
  void deliver(std::function<void(Delegate&)> event) {
    dispatch([weak = weak_from_this(), event = std::move(event)] {
      if (auto self = weak.lock(); self && self->delegate) event(*self->delegate);
    });
  }

  static void answered(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       const char* name, const char*, const char*, AvahiLookupResultFlags, void* context) {
    auto& search = *static_cast<Search*>(context);
    switch (event) {
      case AVAHI_BROWSER_NEW:
        search.sighted(name, interface, protocol);
        break;
      case AVAHI_BROWSER_REMOVE:
        search.lost(name, interface, protocol);
        break;
      case AVAHI_BROWSER_FAILURE:
        search.deliver([](Delegate& delegate) { delegate.didNotSearch(); });
        break;
      // Avahi's notes that its cache is exhausted or that nothing more is expected for now need no
      // action.
      default:
        break;
    }
  }

  void sighted(const std::string& name, AvahiIfIndex interface, AvahiProtocol protocol) {
    // The lookup leaves an empty slot for a new name, which is how the first sighting is
    // recognised. A name seen on IPv4 and then on IPv6 is reported as found once and ends up with
    // two sightings.
    auto& service = services[name];
    if (!service) {
      service = std::make_shared<AvahiService>(connection, dispatch, name, type, domain);
      deliver([service](Delegate& delegate) { delegate.found(service); });
    }
    service->sighted(interface, protocol);
  }

  void lost(const std::string& name, AvahiIfIndex interface, AvahiProtocol protocol) {
    auto it = services.find(name);
    // Stops here for an unknown name or while another sighting remains; removal is reported only
    // with the last one.
    if (it == services.end() || it->second->lost(interface, protocol)) return;
    services.erase(it);
    deliver([name](Delegate& delegate) { delegate.removed(name); });
  }

  void close() {
    delegate = nullptr;
    if (!connection) return;
    {
      AvahiConnection::Lock lock(*connection);
      for (auto& [name, service] : services) service->detach();
      services.clear();
    }
    // Called outside the lock, because closing joins the poll's thread, which needs that lock to
    // finish.
    connection->close();
  }
};

AvahiBrowser::AvahiBrowser(Dispatch dispatch) : dispatch_(std::move(dispatch)) {}

AvahiBrowser::~AvahiBrowser() { stop(); }

void AvahiBrowser::search(const std::string& type, const std::string& domain, Delegate* delegate) {
  stop();
  auto search = std::make_shared<Search>();
  search->dispatch = dispatch_;
  search->delegate = delegate;
  search->type = type;
  search->domain = domain;
  // Stored before anything can fail: queued tasks hold only weak pointers, so without this owner a
  // failure report would be lost once search returns.
  search_ = search;
  // The connection stores this callback and the search owns the connection; a shared pointer here
  // would keep both alive forever.
  std::weak_ptr<Search> weak = search;
  auto broke = [weak] {
    if (auto self = weak.lock()) self->deliver([](Delegate& d) { d.didNotSearch(); });
  };
  std::int32_t error = kNoError;
  search->connection = AvahiConnection::open(broke, error);
  if (search->connection) {
    // The browser is made before the poll's thread starts, so no lock is needed and no answer can
    // arrive before the field is set.
    search->browser =
        avahi_service_browser_new(search->connection->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                  domain.c_str(), AvahiLookupFlags(0), &Search::answered, search.get());
  }
  // Each failed step ends up here and is reported through the dispatch, not from within this call.
  if (search->browser == nullptr || search->connection->start() != kNoError) broke();
}

void AvahiBrowser::stop() {
  if (search_) search_->close();
  search_.reset();
}

}  // namespace valtric::platform::dnssd
