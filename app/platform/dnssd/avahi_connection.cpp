/*
 * Owns an Avahi client and the threaded poll that drives it. A connection is opened with its
 * thread still idle, so callers can set up browsers without locking, then start() lets callbacks
 * flow. Closing stops the thread before freeing the client, and a closed connection cannot be
 * started again.
 */
#include "platform/dnssd/avahi_connection.hpp"

#include <avahi-common/error.h>

#include "platform/dnssd/dnssd.hpp"

namespace valtric::platform::dnssd {

std::shared_ptr<AvahiConnection> AvahiConnection::open(std::function<void()> failed, std::int32_t& error) {
  std::shared_ptr<AvahiConnection> connection(new AvahiConnection);
  connection->failed_ = std::move(failed);
  connection->poll_ = avahi_threaded_poll_new();
  if (connection->poll_ == nullptr) {
    error = kNoMemory;
    return nullptr;
  }
  int avahiError = 0;
  // Avahi may call clientChanged from within this call, before client_ is set. As live_ is still
  // false then, a failure is reported only through the error code.
  connection->client_ = avahi_client_new(connection->pollApi(), AvahiClientFlags(0), &AvahiConnection::clientChanged,
                                         connection.get(), &avahiError);
  if (connection->client_ == nullptr) {
    error = dnsSdError(avahiError);
    return nullptr;
  }
  connection->live_ = true;
  error = kNoError;
  return connection;
}

AvahiConnection::~AvahiConnection() {
  // The client was built on the poll, so it has to be freed first.
  close();
  if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
}

std::int32_t AvahiConnection::start() {
  if (client_ == nullptr) return kServiceNotRunning;
  if (running_) return kNoError;
  if (avahi_threaded_poll_start(poll_) != 0) return kUnknown;
  running_ = true;
  return kNoError;
}

void AvahiConnection::close() {
  closing_ = true;
  // This joins the thread, so close must be called neither on that thread nor with the lock held.
  // Afterwards no callback can run and the client is freed without locking.
  if (running_) avahi_threaded_poll_stop(poll_);
  running_ = false;
  if (client_ != nullptr) avahi_client_free(client_);
  client_ = nullptr;
}

void AvahiConnection::clientChanged(AvahiClient*, AvahiClientState state, void* self) {
  auto* connection = static_cast<AvahiConnection*>(self);
  if (state == AVAHI_CLIENT_FAILURE && connection->live_ && !connection->closing_ && connection->failed_)
    connection->failed_();
}

// Before start and after close there is no thread to guard against, so nothing is locked. The
// choice is kept in held_, so the destructor unlocks exactly what was locked here.
AvahiConnection::Lock::Lock(const AvahiConnection& connection)
    : held_(connection.running_ ? connection.poll_ : nullptr) {
  if (held_ != nullptr) avahi_threaded_poll_lock(held_);
}

AvahiConnection::Lock::~Lock() {
  if (held_ != nullptr) avahi_threaded_poll_unlock(held_);
}

// Groups Avahi's errors by what a DNS-SD caller can tell apart: an unreachable daemon, for
// example, is one code whether it is missing, disconnected or failing on D-Bus. Codes not listed
// become kUnknown.
std::int32_t dnsSdError(int avahiError) {
  switch (avahiError) {
    case AVAHI_OK:
      return kNoError;
    case AVAHI_ERR_NO_DAEMON:
    case AVAHI_ERR_DISCONNECTED:
    case AVAHI_ERR_DBUS_ERROR:
      return kServiceNotRunning;
    case AVAHI_ERR_ACCESS_DENIED:
    case AVAHI_ERR_NOT_PERMITTED:
      return kNoAuth;
    case AVAHI_ERR_COLLISION:
      return kNameConflict;
    case AVAHI_ERR_NO_MEMORY:
      return kNoMemory;
    case AVAHI_ERR_INVALID_HOST_NAME:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_PORT:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_ARGUMENT:
    case AVAHI_ERR_INVALID_FLAGS:
      return kBadParam;
    default:
      return kUnknown;
  }
}

}  // namespace valtric::platform::dnssd
