/*
 * Bytes are counted once a read or write has completed, from the size it reports; one that throws
 * adds nothing to the totals.
 */
#include "pairing/pairing_counted.hpp"

namespace brindle_device::pairing {

asio::awaitable<std::size_t> Counted::do_read_some(std::span<std::uint8_t> buffer) {
  const std::size_t n = co_await connection_->read_some(buffer);
  traffic_->read += n;
  co_return n;
}

asio::awaitable<std::size_t> Counted::do_write_some(pelorus::ByteView data) {
  const std::size_t n = co_await connection_->write_some(data);
  traffic_->written += n;
  co_return n;
}

}  // namespace brindle_device::pairing
