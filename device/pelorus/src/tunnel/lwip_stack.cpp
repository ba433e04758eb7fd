/*
 * Starts the lwIP thread, lends packet memory to lwIP and translates its error codes into system
 * errors. ensure_started() has to come before the rest, since the core lock and the stack are set
 * up by tcpip_init. Packets then go in as pbufs that own a share of their memory, and failures
 * come back through io_error().
 */
#include "tunnel/lwip_stack.hpp"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>

#include "core/pelorus_error.hpp"

namespace pelorus::tunnel::lwip {

void ensure_started() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    struct Start {
      std::mutex* mutex;
      std::condition_variable* ready;
      bool* done;
    } start{&mutex, &ready, &done};
    // tcpip_init returns before the new thread is ready, so the caller waits for its callback. The
    // locals can be passed by pointer because this function does not leave before `done` is set.
    tcpip_init(
        [](void* arg) {
          auto* s = static_cast<Start*>(arg);
          std::lock_guard lock(*s->mutex);
          *s->done = true;
          // Notifying under the lock keeps the waiter from returning and destroying `ready` during
          // the call.
          s->ready->notify_one();
        },
        &start);
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return done; });
  });
}

namespace {

#if LWIP_SUPPORT_CUSTOM_PBUF
// A pbuf over bytes lwIP did not allocate, with what keeps them alive; lwIP frees it through
// its first member.
struct LentPacket : pbuf_custom {
  std::shared_ptr<const void> owner;
};

// Deleting the packet also drops its share of the owner, which may free the bytes.
void free_lent(pbuf* p) { delete static_cast<LentPacket*>(reinterpret_cast<pbuf_custom*>(p)); }
#endif

}  // namespace

pbuf* lend_packet(std::span<std::uint8_t> packet, std::shared_ptr<const void> owner) {
#if LWIP_SUPPORT_CUSTOM_PBUF
  // pbuf lengths are 16 bits wide; a larger packet would be silently cut by the cast below.
  if (packet.size() > 0xFFFF) return nullptr;
  auto* lent = new (std::nothrow) LentPacket{};
  if (!lent) return nullptr;
  lent->custom_free_function = &free_lent;
  lent->owner = std::move(owner);
  const auto length = static_cast<u16_t>(packet.size());
  return pbuf_alloced_custom(PBUF_RAW, length, PBUF_REF, lent, packet.data(), length);
#else
  (void)packet;
  (void)owner;
  return nullptr;
#endif
}

CoreLock::CoreLock() { LOCK_TCPIP_CORE(); }
CoreLock::~CoreLock() { UNLOCK_TCPIP_CORE(); }

std::error_code os_error(int errno_value) { return {errno_value, std::system_category()}; }

std::error_code io_error(err_t err, bool connecting) {
  switch (err) {
    // A reset answering a connection attempt means a closed port; later it means the peer dropped
    // the connection.
    case ERR_RST:
      return os_error(connecting ? ECONNREFUSED : ECONNRESET);
    case ERR_ABRT:
      return os_error(ETIMEDOUT);  // lwIP gave up retransmitting
    case ERR_CLSD:
      return os_error(ENOTCONN);
    case ERR_MEM:
    case ERR_BUF:
      return os_error(ENOBUFS);
    case ERR_RTE:
      return os_error(ENETUNREACH);
    case ERR_CONN:
      return os_error(ENOTCONN);
    case ERR_USE:
      return os_error(EADDRINUSE);
    case ERR_TIMEOUT:
      return os_error(ETIMEDOUT);
    default:
      return os_error(EIO);
  }
}

}  // namespace pelorus::tunnel::lwip
