// A device's lockdown service, played by the tests over a plain socket: blocking I/O on its own
// thread, property-list frames, and a real OpenSSL TLS server once a session starts.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "tools/phone/lockdown/pki.hpp"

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
  void write_all(ByteView data) {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    while (n > 0) {
      long put = ssl_ ? SSL_write(ssl_, p, static_cast<int>(n)) : ::write(fd_, p, n);
      if (put <= 0) return;
      p += put;
      n -= static_cast<std::size_t>(put);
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
  std::string expected_host_id;  // StartSession with another HostID gets InvalidHostID
  plist::Dictionary start_session_reply{{"EnableSessionSSL", true}, {"SessionID", "SESSION-1"}};
  plist::Dictionary start_service_reply{{"Port", 50123}};
  Cert presented_certificate;  // the device presents this one instead of its own
};

class FakeLockdown {
 public:
  FakeLockdown(const Pki& pki, LockdownScript script) : pki_(pki), script_(std::move(script)) {}

  // Serves one lockdown connection until the peer closes it.
  void serve(DeviceChannel& channel) {
    while (auto request = channel.read_frame()) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
      }
      const std::string* kind = request->get_string("Request");
      std::string name = kind ? *kind : "";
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
        const std::string* host = request->get_string("HostID");
        if (!host || *host != script_.expected_host_id) {
          channel.write_frame(plist::Dictionary{{"Error", "InvalidHostID"}});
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
  std::optional<bool> tls_ok() const {
    std::lock_guard lock(mutex_);
    return tls_ok_;
  }
  Bytes session_client_certificate() const {
    std::lock_guard lock(mutex_);
    return session_certificate_;
  }

 private:
  const Pki& pki_;
  LockdownScript script_;
  mutable std::mutex mutex_;
  std::vector<plist::Dictionary> requests_;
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
