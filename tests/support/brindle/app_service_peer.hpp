// The phone's CoreDevice app service for tests: launches, the process list and signals, answered
// from what the test sets, every request kept and read with the simulated phone's checks (a
// request that differs is answered with the phone's error naming the field). A silent service takes requests and never
// answers.
//
//   auto apps = std::make_shared<AppServicePeer>();
//   apps->pid = 77;
//   ports->serve(kAppPort, apps->serving());
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/pelorus_error.hpp"
#include "core/read_write.hpp"
#include "tools/phone/apps/app_service.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace brindle_device::testing {

using pelorus::xpc::XPCArray;
using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;

inline constexpr const char* kLaunchFeature = "com.apple.coredevice.feature.launchapplication";
inline constexpr const char* kListFeature = "com.apple.coredevice.feature.listprocesses";
inline constexpr const char* kSignalFeature = "com.apple.coredevice.feature.sendsignaltoprocess";

struct RunningProcess {
  std::uint32_t pid = 0;
  // The executable URL the service reports, if any.
  std::optional<std::string> url;
};

class AppServicePeer {
 public:
  std::uint32_t pid = 4242;
  std::vector<RunningProcess> processes;
  bool silent = false;
  // Answers launches without a process token.
  bool tokenless = false;

  // The input of every launch request, in order.
  std::vector<XPCDictionary> launches;
  // The processes signalled and the signal, in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> signals;

  AppServicePeer() {
    features_.on_feature(kLaunchFeature, [this](const XPCDictionary& input) {
      launches.push_back(input);
      tools::phone::apps::AppService::checkedLaunch(input);
      if (tokenless) return XPCObject(XPCDictionary{});
      XPCDictionary token{{"processIdentifierVersion", XPCObject(std::uint64_t{1})},
                          {"processIdentifier", XPCObject(std::uint64_t{pid})},
                          {"executableURL", XPCDictionary{{"relative", XPCObject("file:///App.app/App")}}},
                          {"auditToken", XPCArray{XPCObject(std::uint64_t{7}), XPCObject(std::uint64_t{8})}}};
      return XPCObject(XPCDictionary{{"processToken", XPCObject(token)}});
    });
    features_.on_feature(kListFeature, [this](const XPCDictionary& input) {
      tools::phone::apps::AppService::checkedList(input);
      XPCArray tokens;
      for (const RunningProcess& p : processes) {
        XPCDictionary token{{"processIdentifier", XPCObject(std::uint64_t{p.pid})}};
        if (p.url) token.insert("executableURL", XPCDictionary{{"relative", XPCObject(*p.url)}});
        tokens.push_back(XPCObject(token));
      }
      return XPCObject(XPCDictionary{{"processTokens", XPCObject(tokens)}});
    });
    features_.on_feature(kSignalFeature, [this](const XPCDictionary& input) {
      tools::phone::apps::AppService::checkedSignal(input);
      const XPCObject* process = input.find("process");
      const XPCDictionary* named = process ? process->get<XPCDictionary>() : nullptr;
      const XPCObject* id = named ? named->find("processIdentifier") : nullptr;
      const XPCObject* signal = input.find("signal");
      const auto number = [](const XPCObject* o) -> std::uint64_t {
        if (!o) return 0;
        if (const auto* u = o->get<std::uint64_t>()) return *u;
        if (const auto* s = o->get<std::int64_t>()) return static_cast<std::uint64_t>(*s);
        return 0;
      };
      signals.emplace_back(number(id), number(signal));
      XPCDictionary answer{{"process", XPCDictionary{{"processIdentifier", XPCObject(number(id))}}},
                           {"deviceTimestamp", XPCObject(pelorus::xpc::XPCDate{})},
                           {"signal", XPCObject(number(signal))}};
      return XPCObject(answer);
    });
  }

  std::function<asio::awaitable<void>(pelorus::ReadWritePtr)> serving() {
    return [self = this](pelorus::ReadWritePtr phone) { return self->serve(std::move(phone)); };
  }

 private:
  asio::awaitable<void> serve(pelorus::ReadWritePtr phone) {
    tools::phone::xpc::RemoteXpcServer peer(std::move(phone));
    auto answer = features_.handler();
    try {
      co_await peer.serve([this, answer](const tools::phone::xpc::ClientMessage& in) {
        std::vector<tools::phone::xpc::ServerReply> replies = answer(in);
        if (silent) replies.clear();
        return replies;
      });
    } catch (const std::exception&) {
      // The client dropped the connection.
    }
  }

  tools::phone::xpc::CoreDeviceFeatures features_;
};

}  // namespace brindle_device::testing
