/*
 * Answers lockdown requests on one channel from a script, keeping a record that other threads can
 * query meanwhile. Each request is recorded, checked for form and then answered by name; a refusal
 * is kept, logged and sent back as an error, and the connection goes on. A StartSession whose
 * scripted reply enables SSL turns the same channel to TLS, so later requests arrive encrypted.
 * `mutex_` guards the records and is never held during channel I/O or the log callback.
 */
#include "tools/phone/lockdown/lockdown_server.hpp"

#include <algorithm>

#include "plist/codec.hpp"
#include "tools/phone/lockdown/lockdown_requests.hpp"

namespace tools::phone::lockdown {

namespace plist = pelorus::plist;
using pelorus::Bytes;
using pelorus::to_bytes;

// Returns when no further frame can be read or when a TLS handshake fails.
void LockdownServer::serve(DeviceChannel& channel) {
  while (auto request = channel.read_frame()) {
    {
      // Recorded before the check, so malformed requests show up in requests() too.
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    if (auto fault = lockdown_request_fault(*request)) {
      refuse(channel, "MalformedCommand", *fault);
      continue;
    }
    // The check above has made sure that Request and the required fields of known requests are
    // present as text, which is why they are dereferenced here without a test. Key is optional and
    // is tested.
    const std::string name = *request->get_string("Request");
    if (name == "GetValue") {
      const std::string* key = request->get_string("Key");
      std::optional<plist::Value> value;
      // A missing or unknown key, or a scripted value left unset, leaves `value` empty and is
      // answered with MissingValue.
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
      // The reply has to go out in the clear before the handshake, since the client learns from it
      // that TLS follows.
      channel.write_frame(script_.start_session_reply);
      if (script_.start_session_reply.get_boolean("EnableSessionSSL").value_or(false)) {
        const bool ok = channel.accept_tls(pki_, {script_.presented_certificate, script_.tls_max_version});
        // Comes before the lock because note_refusal takes the same mutex, which is not recursive.
        if (!channel.tls_refusal.empty()) note_refusal("lockdown: refused " + channel.tls_refusal);
        std::lock_guard lock(mutex_);
        session_certificate_ = channel.client_certificate;
        session_version_ = ok ? channel.tls_version() : 0;
        tls_ok_ = ok;
        // After a failed handshake the stream can carry no more frames, not even an error reply.
        if (!ok) return;
      }
    } else if (name == "StartService") {
      const std::string service = *request->get_string("Service");
      // Without a scripted list every service starts; an empty list refuses them all.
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

// Returns a copy made under the lock, so the caller can go through it while serve() adds more.
std::vector<plist::Dictionary> LockdownServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> LockdownServer::refusals() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

// Empty until a handshake has been tried, which tells "no session yet" from a failed one.
std::optional<bool> LockdownServer::tls_ok() const {
  std::lock_guard lock(mutex_);
  return tls_ok_;
}

Bytes LockdownServer::session_client_certificate() const {
  std::lock_guard lock(mutex_);
  return session_certificate_;
}

int LockdownServer::session_tls_version() const {
  std::lock_guard lock(mutex_);
  return session_version_;
}

// The callback runs after the lock is released, so it may itself call refusals() or the other
// getters.
void LockdownServer::note_refusal(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    refusals_.push_back(line);
  }
  if (log_) log_(line);
}

void LockdownServer::refuse(DeviceChannel& channel, const char* error, const std::string& why) {
  note_refusal("lockdown: refused " + why);
  channel.write_frame(plist::Dictionary{{"Error", error}});
}

// For a session to start, the HostID and SystemBUID written here must equal the ones the script
// expects.
Bytes pairing_record(const Pki& pki, const std::string& host_id) {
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

}  // namespace tools::phone::lockdown
