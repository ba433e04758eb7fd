// A Mac waiting for a phone to pair: the device library's pairing listener, its accept running
// on a thread of its own, and the code the accept shows handed to whoever plays the phone.
//
//   ListeningMac mac;
//   ... a phone connects to [::1]:mac.port() and asks for mac.code() when it needs the code ...
//   const auto paired = nlohmann::json::parse(mac.reply());   // the accept's PairingReply
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "brindle_device.h"
#include "tools/phone/remote_pairing/phone_pairing.hpp"

namespace brindle_device::testing {

// What a phone knows of the Mac from a listen's PairingAdvert: the name, model and version its
// announcement carries. Its handshake leaves udid and identifier empty.
inline tools::phone::remote_pairing::PairableMac announced_mac(const nlohmann::json& advert) {
  const nlohmann::json& txt = advert["txt"];
  return {txt["name"].get<std::string>(),
          txt["model"].get<std::string>(),
          "",
          "",
          false,
          std::stoull(txt["ver"].get<std::string>())};
}

class ListeningMac {
 public:
  ListeningMac() {
    char* info = nullptr;
    char* err = nullptr;
    pairing_ = br_pairing_listen("Studio", "Mac17,7", "studio.example", &info, &err);
    if (!pairing_) {
      ADD_FAILURE() << "no pairing listener: " << taken(err);
      return;
    }
    advert_ = nlohmann::json::parse(taken(info));
    port_ = advert_["port"].get<std::uint16_t>();
    accepting_ = std::thread([this] {
      reply_ = taken(br_pairing_accept(
          pairing_,
          [](const char* text, void* promise) { static_cast<std::promise<std::string>*>(promise)->set_value(text); },
          nullptr, &shown_));
    });
  }
  ~ListeningMac() {
    if (!pairing_) return;
    br_pairing_cancel(pairing_);
    if (accepting_.joinable()) accepting_.join();
    br_pairing_free(pairing_);
  }
  ListeningMac(const ListeningMac&) = delete;
  ListeningMac& operator=(const ListeningMac&) = delete;

  std::uint16_t port() const { return port_; }
  // The Mac as its announcement describes it.
  tools::phone::remote_pairing::PairableMac announced() const { return announced_mac(advert_); }
  // The six digits the Mac shows, once it shows them.
  std::string code() { return code_.get(); }
  // The accept's reply, once it has ended.
  std::string reply() {
    if (accepting_.joinable()) accepting_.join();
    return reply_;
  }

 private:
  static std::string taken(char* text) {
    std::string copy = text ? text : "";
    br_string_free(text);
    return copy;
  }

  BRPairing* pairing_ = nullptr;
  std::uint16_t port_ = 0;
  nlohmann::json advert_;
  std::promise<std::string> shown_;
  std::shared_future<std::string> code_ = shown_.get_future().share();
  std::string reply_;
  std::thread accepting_;
};

}  // namespace brindle_device::testing
