// Runs a reader of a stream over one fuzz input: the peer's bytes are the input, then the end of
// the stream; what the reader writes is taken and dropped.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "core/read_write.hpp"

namespace valtric::fuzz {

class InputStream final : public pelorus::ReadWrite {
 public:
  InputStream(executor_type executor, pelorus::ByteView input) : executor_(std::move(executor)), rest_(input) {}
  executor_type get_executor() override { return executor_; }
  std::string debug() const override { return "InputStream"; }

 protected:
  asio::awaitable<std::size_t> do_read_some(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), rest_.size());
    std::copy_n(rest_.begin(), n, buffer.begin());
    rest_ = rest_.subspan(n);
    co_return n;
  }
  asio::awaitable<std::size_t> do_write_some(pelorus::ByteView data) override { co_return data.size(); }
  asio::awaitable<void> do_shutdown() override { co_return; }
  void do_close() noexcept override { rest_ = {}; }

 private:
  executor_type executor_;
  pelorus::ByteView rest_;
};

// `reader(stream)` gives an awaitable; its exception, if any, is rethrown here.
template <class Reader>
void read_stream(const std::uint8_t* data, std::size_t size, Reader reader) {
  asio::io_context io;
  std::exception_ptr failure;
  auto stream = std::make_unique<InputStream>(io.get_executor(), pelorus::ByteView(data, size));
  asio::co_spawn(io, reader(std::move(stream)), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace valtric::fuzz
