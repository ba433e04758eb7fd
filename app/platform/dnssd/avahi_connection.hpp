// One connection to the Avahi daemon: a client on a threaded poll of its own.
// Avahi's callbacks run on the poll's thread with its lock held; every other
// thread takes the lock (`Lock`) before touching the client or what hangs on it.
#pragma once

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace valtric::platform::dnssd {

class AvahiConnection {
 public:
  // Connects to the daemon, or gives the DNS-SD error code in `error`.
  // `failed` runs on the poll's thread when the daemon goes away later.
  static std::shared_ptr<AvahiConnection> open(std::function<void()> failed, std::int32_t& error);

  ~AvahiConnection();
  AvahiConnection(const AvahiConnection&) = delete;
  AvahiConnection& operator=(const AvahiConnection&) = delete;

  AvahiClient* client() const { return client_; }
  const AvahiPoll* pollApi() const { return avahi_threaded_poll_get(poll_); }
  bool isOpen() const { return client_ != nullptr; }

  // Starts the poll's thread; a DNS-SD error code.
  std::int32_t start();
  // Joins the poll's thread and frees the client with everything made on it.
  void close();

  // Holds the poll's lock while its thread runs. Never taken on that thread.
  class Lock {
   public:
    explicit Lock(const AvahiConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    AvahiThreadedPoll* held_;
  };

 private:
  AvahiConnection() = default;
  static void clientChanged(AvahiClient* client, AvahiClientState state, void* self);

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  std::function<void()> failed_;
  bool live_ = false;  // the client was made; failures from here on are reported
  bool running_ = false;
  bool closing_ = false;
};

// The DNS-SD error code that stands for an Avahi error.
std::int32_t dnsSdError(int avahiError);

}  // namespace valtric::platform::dnssd
