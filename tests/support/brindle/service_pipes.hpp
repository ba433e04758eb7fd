// A device's service connections served in-process by the tests' own peers: each port has a
// serve function that gets the phone's end of an in-memory pipe and runs on the device's runtime.
// While a ServedPorts lives, the library's operations open their connections through it.
//
//   ServedPorts ports;
//   ports->serve(kPort, [](pelorus::ReadWritePtr phone) -> asio::awaitable<void> { ... });
//   Link link;
//   link.services = ports->table({{"com.apple.coredevice.appservice", kPort}});
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "provider/provider.hpp"
#include "rsd/rsd_handshake.hpp"
#include "frame/service_ports.hpp"

namespace brindle_device::testing {

class ServicePipes final : public pelorus::provider::RsdProvider {
 public:
  using Serve = std::function<asio::awaitable<void>(pelorus::ReadWritePtr phone)>;

  void serve(std::uint16_t port, Serve serve) { served_[port] = std::move(serve); }
  // Connections opened to the port so far.
  int connections(std::uint16_t port) const {
    const auto found = counts_.find(port);
    return found == counts_.end() ? 0 : found->second.load();
  }

  // A port nobody serves refuses the connection.
  asio::awaitable<pelorus::ReadWritePtr> connect_to_service_port(std::uint16_t port) override {
    ++counts_[port];
    const auto found = served_.find(port);
    if (found == served_.end())
      throw pelorus::PelorusError::socket(std::make_error_code(std::errc::connection_refused));
    auto executor = co_await asio::this_coro::executor;
    auto [mac, phone] = pelorus::make_pipe_pair(executor, 1 << 20);
    asio::co_spawn(executor, found->second(std::move(phone)), asio::detached);
    co_return std::move(mac);
  }

  // An RSD table naming the services at their ports.
  static pelorus::rsd::RsdHandshake table(const std::map<std::string, std::uint16_t>& services) {
    pelorus::rsd::RsdHandshake handshake;
    for (const auto& [name, port] : services) {
      pelorus::rsd::RsdServiceInfo info;
      info.entitlement = "com.apple.private.test";
      info.port = port;
      handshake.services[name] = info;
    }
    return handshake;
  }

 private:
  std::map<std::uint16_t, Serve> served_;
  std::map<std::uint16_t, std::atomic<int>> counts_;
};

// Puts a ServicePipes in place of the device's tunnel for as long as it lives.
class ServedPorts {
 public:
  ServedPorts() : saved_(frame::service_ports()) {
    frame::service_ports() = [pipes = pipes_](frame::Link&) -> std::unique_ptr<pelorus::provider::RsdProvider> {
      return std::make_unique<Forward>(pipes);
    };
  }
  ~ServedPorts() { frame::service_ports() = saved_; }
  ServedPorts(const ServedPorts&) = delete;
  ServedPorts& operator=(const ServedPorts&) = delete;

  ServicePipes* operator->() { return pipes_.get(); }
  ServicePipes& pipes() { return *pipes_; }

 private:
  class Forward final : public pelorus::provider::RsdProvider {
   public:
    explicit Forward(std::shared_ptr<ServicePipes> pipes) : pipes_(std::move(pipes)) {}
    asio::awaitable<pelorus::ReadWritePtr> connect_to_service_port(std::uint16_t port) override {
      co_return co_await pipes_->connect_to_service_port(port);
    }

   private:
    std::shared_ptr<ServicePipes> pipes_;
  };

  std::shared_ptr<ServicePipes> pipes_ = std::make_shared<ServicePipes>();
  frame::ServicePorts saved_;
};

// Sets a table of times for as long as it lives, then puts the old one back.
template <class Times>
class ShortTimes {
 public:
  ShortTimes(Times& times, Times shorter) : times_(times), saved_(times) { times_ = shorter; }
  ~ShortTimes() { times_ = saved_; }
  ShortTimes(const ShortTimes&) = delete;
  ShortTimes& operator=(const ShortTimes&) = delete;

 private:
  Times& times_;
  Times saved_;
};

}  // namespace brindle_device::testing
