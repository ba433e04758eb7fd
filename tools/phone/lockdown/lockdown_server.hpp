// The phone's lockdown service over a blocking socket: property-list frames on the caller's
// thread, and an OpenSSL TLS server once a session starts. A request that is malformed, or names
// a host other than the paired one, is refused with a log line that names the field; so is a
// session's TLS handshake that names the server otherwise than "Device" or whose client chain is
// more than the pairing's host certificate.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "plist/value.hpp"
#include "tools/phone/lockdown/device_channel.hpp"
#include "tools/phone/lockdown/pki.hpp"
#include "tools/phone/screen/phone_screen.hpp"

namespace tools::phone::lockdown {

// What the phone's lockdown answers; every request it saw is kept.
struct LockdownScript {
  std::optional<pelorus::plist::Value> product_version = pelorus::plist::Value(screen::kSystemVersion);
  std::optional<pelorus::plist::Value> unique_device_id = pelorus::plist::Value("00008110-TESTDEVICE");
  std::string expected_host_id;                        // StartSession with another HostID gets InvalidHostID
  std::string expected_system_buid = "SYSTEM-BUID-1";  // as the pairing record has it
  pelorus::plist::Dictionary start_session_reply{{"EnableSessionSSL", true}, {"SessionID", "SESSION-1"}};
  pelorus::plist::Dictionary start_service_reply{{"Port", 50123}};
  std::optional<std::vector<std::string>> services;  // when given, the only ones StartService starts
  Cert presented_certificate;                        // the device presents this one instead of its own
  int tls_max_version = 0;                           // a device that speaks TLS 1.2 at most: TLS1_2_VERSION
};

class LockdownServer {
 public:
  using Log = std::function<void(const std::string&)>;

  LockdownServer(const Pki& pki, LockdownScript script, Log log = {})
      : pki_(pki), script_(std::move(script)), log_(std::move(log)) {}

  // Serves one lockdown connection until the peer closes it.
  void serve(DeviceChannel& channel);

  std::vector<pelorus::plist::Dictionary> requests() const;
  // The log lines of the requests it refused.
  std::vector<std::string> refusals() const;
  std::optional<bool> tls_ok() const;
  pelorus::Bytes session_client_certificate() const;
  // The TLS version the session settled on (TLS1_2_VERSION...), 0 before one.
  int session_tls_version() const;

 private:
  void refuse(DeviceChannel& channel, const char* error, const std::string& why);
  void note_refusal(const std::string& line);

  const Pki& pki_;
  LockdownScript script_;
  Log log_;
  mutable std::mutex mutex_;
  std::vector<pelorus::plist::Dictionary> requests_;
  std::vector<std::string> refusals_;
  std::optional<bool> tls_ok_;
  pelorus::Bytes session_certificate_;
  int session_version_ = 0;
};

// The pairing record usbmuxd would keep for this pairing (XML).
pelorus::Bytes pairing_record(const Pki& pki, const std::string& host_id = "HOST-ID-1");

}  // namespace tools::phone::lockdown
