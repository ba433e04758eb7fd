// A device's lockdown service, played by the tests over a plain socket: blocking I/O on its own
// thread, property-list frames, and a real OpenSSL TLS server once a session starts. A request
// that is malformed, or names a host other than the paired one, is refused with a log line that
// names the field.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.hpp"
#include "plist/codec.hpp"
#include "plist/value.hpp"
#include "tools/phone/lockdown/lockdown_requests.hpp"
#include "tools/phone/lockdown/pki.hpp"
#include "tools/phone/socket/send_all.hpp"

namespace pelorus::testing {

// Blocking byte channel over a socket, in TLS once `accept_tls` succeeded.
class DeviceChannel {
 public:
  // A peer that went away must fail the write, not end the test program.
  explicit DeviceChannel(int fd) : fd_(fd) { ::signal(SIGPIPE, SIG_IGN); }
  ~DeviceChannel() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  DeviceChannel(const DeviceChannel&) = delete;
  DeviceChannel& operator=(const DeviceChannel&) = delete;

  // The TLS server side with the device identity; asks for the client's certificate and keeps it.
  bool accept_tls(const Pki& pki, const Cert& presented = nullptr) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_use_certificate(ctx_, (presented ? presented : pki.device).get());
    SSL_CTX_use_PrivateKey(ctx_, pki.device_key.get());
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, [](int, X509_STORE_CTX*) { return 1; });
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
      ERR_clear_error();
      return false;
    }
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (peer) {
      client_certificate = der(Cert(peer, CertDeleter{}));
    }
    return true;
  }

  bool read_exact(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      long got = ssl_ ? SSL_read(ssl_, out, static_cast<int>(n)) : ::read(fd_, out, n);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  bool write_all(ByteView data) {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    while (n > 0) {
      long put = ssl_ ? SSL_write(ssl_, p, static_cast<int>(n)) : ::write(fd_, p, n);
      if (put <= 0) return false;
      p += put;
      n -= static_cast<std::size_t>(put);
    }
    return true;
  }

  // Carries bytes both ways between this channel and the descriptor `other` until either side
  // ends or `stop` becomes readable.
  void relay(int other, int stop) {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      pollfd fds[3] = {{fd_, POLLIN, 0}, {other, POLLIN, 0}, {stop, POLLIN, 0}};
      // Bytes TLS already decrypted are not seen by poll.
      const bool buffered = ssl_ && SSL_pending(ssl_) > 0;
      if (!buffered && ::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[2].revents) return;
      if (buffered || fds[0].revents) {
        const long got = ssl_ ? SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()))
                              : ::read(fd_, buffer.data(), buffer.size());
        if (got <= 0 || !send_all(other, buffer.data(), static_cast<std::size_t>(got))) return;
      }
      if (fds[1].revents) {
        const long got = ::read(other, buffer.data(), buffer.size());
        if (got <= 0 || !write_all(ByteView(buffer.data(), static_cast<std::size_t>(got)))) return;
      }
    }
  }

  // One big-endian length-prefixed property-list frame; nothing at the end of the stream.
  std::optional<plist::Dictionary> read_frame() {
    std::uint8_t header[4];
    if (!read_exact(header, 4)) return std::nullopt;
    Bytes body(load_be32(header));
    if (!read_exact(body.data(), body.size())) return std::nullopt;
    return plist::dictionary_from_bytes(body);
  }
  void write_frame(const plist::Dictionary& d) {
    std::string xml = plist::to_xml(plist::Value(d));
    Bytes frame;
    append_be32(frame, static_cast<std::uint32_t>(xml.size()));
    append(frame, as_bytes(xml));
    write_all(frame);
  }

  bool in_tls() const { return ssl_ != nullptr; }
  int fd() const { return fd_; }
  Bytes client_certificate;

 private:
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

// What the fake lockdown answers; every request it saw is kept.
struct LockdownScript {
  std::optional<plist::Value> product_version = plist::Value("17.5.1");
  std::optional<plist::Value> unique_device_id = plist::Value("00008110-TESTDEVICE");
  std::string expected_host_id;                        // StartSession with another HostID gets InvalidHostID
  std::string expected_system_buid = "SYSTEM-BUID-1";  // as the pairing record has it
  plist::Dictionary start_session_reply{{"EnableSessionSSL", true}, {"SessionID", "SESSION-1"}};
  plist::Dictionary start_service_reply{{"Port", 50123}};
  std::optional<std::vector<std::string>> services;  // when given, the only ones StartService starts
  Cert presented_certificate;                        // the device presents this one instead of its own
};

class FakeLockdown {
 public:
  using Log = std::function<void(const std::string&)>;

  FakeLockdown(const Pki& pki, LockdownScript script, Log log = {})
      : pki_(pki), script_(std::move(script)), log_(std::move(log)) {}

  // Serves one lockdown connection until the peer closes it.
  void serve(DeviceChannel& channel) {
    while (auto request = channel.read_frame()) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
      }
      if (auto fault = lockdown_request_fault(*request)) {
        refuse(channel, "MalformedCommand", *fault);
        continue;
      }
      const std::string name = *request->get_string("Request");
      if (name == "GetValue") {
        const std::string* key = request->get_string("Key");
        std::optional<plist::Value> value;
        if (key && *key == "ProductVersion") value = script_.product_version;
        if (key && *key == "UniqueDeviceID") value = script_.unique_device_id;
        if (value)
          channel.write_frame(plist::Dictionary{{"Key", *key}, {"Value", *value}});
        else
          channel.write_frame(plist::Dictionary{{"Error", "MissingValue"}});
      } else if (name == "StartSession") {
        if (*request->get_string("HostID") != script_.expected_host_id) {
          refuse(channel, "InvalidHostID", "StartSession with HostID of another host");
          continue;
        }
        if (*request->get_string("SystemBUID") != script_.expected_system_buid) {
          refuse(channel, "InvalidHostID", "StartSession with SystemBUID of another host");
          continue;
        }
        channel.write_frame(script_.start_session_reply);
        if (script_.start_session_reply.get_boolean("EnableSessionSSL").value_or(false)) {
          bool ok = channel.accept_tls(pki_, script_.presented_certificate);
          std::lock_guard lock(mutex_);
          session_certificate_ = channel.client_certificate;
          tls_ok_ = ok;
          if (!ok) return;
        }
      } else if (name == "StartService") {
        const std::string service = *request->get_string("Service");
        if (script_.services &&
            std::find(script_.services->begin(), script_.services->end(), service) == script_.services->end()) {
          refuse(channel, "InvalidService", "StartService with Service " + service + ", which the phone lacks");
          continue;
        }
        channel.write_frame(script_.start_service_reply);
      } else {
        channel.write_frame(plist::Dictionary{{"Error", "UnknownRequest"}});
      }
    }
  }

  std::vector<plist::Dictionary> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The log lines of the requests it refused.
  std::vector<std::string> refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
  }
  std::optional<bool> tls_ok() const {
    std::lock_guard lock(mutex_);
    return tls_ok_;
  }
  Bytes session_client_certificate() const {
    std::lock_guard lock(mutex_);
    return session_certificate_;
  }

 private:
  void refuse(DeviceChannel& channel, const char* error, const std::string& why) {
    const std::string line = "lockdown: refused " + why;
    {
      std::lock_guard lock(mutex_);
      refusals_.push_back(line);
    }
    if (log_) log_(line);
    channel.write_frame(plist::Dictionary{{"Error", error}});
  }

  const Pki& pki_;
  LockdownScript script_;
  Log log_;
  mutable std::mutex mutex_;
  std::vector<plist::Dictionary> requests_;
  std::vector<std::string> refusals_;
  std::optional<bool> tls_ok_;
  Bytes session_certificate_;
};

// The pairing record usbmuxd would keep for this pairing (XML).
inline Bytes pairing_record(const Pki& pki, const std::string& host_id = "HOST-ID-1") {
  plist::Dictionary d{{"DeviceCertificate", pem(pki.device)},
                      {"HostPrivateKey", pem(pki.host_key)},
                      {"HostCertificate", pem(pki.host)},
                      {"RootPrivateKey", pem(pki.root_key)},
                      {"RootCertificate", pem(pki.root)},
                      {"SystemBUID", "SYSTEM-BUID-1"},
                      {"HostID", host_id},
                      {"WiFiMACAddress", "aa:bb:cc:dd:ee:ff"},
                      {"UDID", "00008110-TESTDEVICE"}};
  return to_bytes(plist::to_xml(plist::Value(d)));
}

}  // namespace pelorus::testing
