// The stream a pairing exchange runs on: the phone's connection, counting the bytes that pass so
// that notes can tell how far a failed exchange got.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/read_write.hpp"

namespace brindle_device::pairing {

struct Traffic {
  std::atomic<std::uint64_t> read{0};
  std::atomic<std::uint64_t> written{0};
};

class Counted final : public pelorus::ReadWrite {
 public:
  Counted(pelorus::ReadWritePtr connection, std::shared_ptr<Traffic> traffic)
      : connection_(std::move(connection)), traffic_(std::move(traffic)) {}

  executor_type get_executor() override { return connection_->get_executor(); }
  std::string debug() const override { return connection_->debug(); }

 protected:
  asio::awaitable<std::size_t> do_read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<std::size_t> do_write_some(pelorus::ByteView data) override;
  // Nothing is buffered here: flushing is done at once.
  asio::awaitable<void> do_flush() override { co_return; }
  asio::awaitable<void> do_shutdown() override { co_await connection_->shutdown(); }
  void do_close() noexcept override { connection_->close(); }

 private:
  pelorus::ReadWritePtr connection_;
  std::shared_ptr<Traffic> traffic_;
};

}  // namespace brindle_device::pairing
