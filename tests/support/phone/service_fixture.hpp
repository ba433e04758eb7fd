// A phone service on a virtual main loop with a scripted device library, a fake DNS-SD, fake
// viewer windows and a folder of its own; clients talk to it from other threads while the test
// turns the loop.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/virtual_run_loop.hpp"
#include "phone/service/phone_io.hpp"
#include "phone/service/phone_service.hpp"
#include "tests/support/dnssd/fake_dnssd.hpp"
#include "tests/support/phone/fake_canvas_window.hpp"
#include "tests/support/phone/scripted_library.hpp"

namespace valtric::phone::testing {

using namespace std::chrono_literals;

inline record::PhoneConfig travelRecord() {
  record::PhoneConfig record;
  record.host = "100.64.0.1";
  record.phone = "100.64.0.2";
  record.peerID = "PEER";
  record.macID = "MAC";
  record.name = "Test iPhone";
  record.key = std::string(64, 'a');
  record.port = 49152;
  record.pairing = {'p'};
  return record;
}

// One service on a virtual main loop, a scripted device library and a folder of its own.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = base::useMainLoop(&loop);
    // The live screen of a still phone: no frame comes, so a viewer's feed waits for its end.
    library.setRead([](void*, device::BrApi::Frame) {
      std::this_thread::sleep_for(5ms);
      return 0;
    });
    char pattern[] = "/tmp/valtric-service-XXXXXX";
    folder = ::mkdtemp(pattern);
  }
  void TearDown() override {
    service.reset();
    base::useMainLoop(previous_);
    std::filesystem::remove_all(folder);
  }

  service::PhoneService::Environment environment() {
    service::PhoneService::Environment env;
    env.loop = &loop;
    env.folder = folder;
    env.api = library.api();
    env.dnssd = &dnssd;
    env.endpointPort = 0;
    env.tailscaleHosts = [this](const std::optional<std::string>&) {
      ++tailscaleAsked;
      if (!tailscaleUp) throw std::runtime_error("offline");
      return tailscale::TailHosts{"100.64.0.1", "MAC", "100.64.0.2", "PEER"};
    };
    env.saveRecord = [](const record::PhoneConfig&) {};
    env.screenLocked = [this]() -> std::optional<bool> { return locked; };
    env.makeWindow = [this] {
      auto window = std::make_unique<FakeCanvasWindow>(900.0);
      windows.push_back(window.get());
      return window;
    };
    env.agentProgram = "/bin/sh";
    env.exit = [this](int status) {
      std::lock_guard lock(exitLock);
      exits.push_back({status, loop.clock().now()});
    };
    env.write = [this](std::string_view text) {
      std::lock_guard lock(logLock);
      logged += text;
    };
    env.timestamp = [] { return std::string("2025-01-31T09:15:02Z"); };
    return env;
  }

  void make(record::PhoneConfig record = travelRecord()) {
    service = service::PhoneService::make(std::move(record), environment());
  }

  // Turns the loop until `done` holds, letting real threads (readers, the worker) run.
  bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = 5s) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop.runFor(0);
      std::this_thread::sleep_for(200us);
    }
    return true;
  }

  // Runs `work` on another thread while the loop turns, and gives its result.
  template <typename Work>
  auto whileTurning(Work work) {
    auto result = std::async(std::launch::async, std::move(work));
    turnUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 20s);
    return result.get();
  }

  // A client call on another thread while the loop turns.
  std::optional<nlohmann::json> call(const std::string& command, const std::string& task = "") {
    return whileTurning([&] { return service::PhoneIO::callAt(socketPath(), command, task); });
  }

  // Serves a probe that adopts the Tailscale session.
  void connect() {
    service->begin();
    EXPECT_TRUE(turnUntil([&] { return service->ready(); }));
  }

  std::filesystem::path socketPath() const { return folder / "control.sock"; }
  std::string log() {
    std::lock_guard lock(logLock);
    return logged;
  }

  ScriptedLibrary library;
  base::VirtualRunLoop loop;
  valtric::testing::FakeDnsSd dnssd;
  std::filesystem::path folder;
  std::shared_ptr<service::PhoneService> service;
  std::atomic<bool> tailscaleUp = true;  // read on the worker
  std::atomic<int> tailscaleAsked = 0;
  std::optional<bool> locked = false;
  std::vector<FakeCanvasWindow*> windows;
  std::mutex exitLock;
  std::vector<std::pair<int, double>> exits;
  std::mutex logLock;
  std::string logged;

 private:
  base::RunLoop* previous_ = nullptr;
};

}  // namespace valtric::phone::testing
