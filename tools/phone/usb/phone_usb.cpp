// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/usb/phone_usb.hpp"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <cstring>
#include <stdexcept>
#include <variant>

#include "tools/phone/usb/cd_tunnel_request.hpp"
#include "tunnel/cd_tunnel_frame.hpp"

namespace tools::phone::usb {

namespace {

namespace plist = pelorus::plist;
using pelorus::tunnel::kCdTunnelHeaderLength;
using pelorus::tunnel::kCdTunnelMagic;

// One entry of usbmuxd's device list. The id stands both at the top and among the properties, and
// the two must agree.
plist::Dictionary attached(std::uint32_t id, const std::string& udid) {
  return {{"DeviceID", id},
          {"MessageType", "Attached"},
          {"Properties", plist::Dictionary{{"ConnectionType", "USB"}, {"SerialNumber", udid}, {"DeviceID", id}}}};
}

// "CDTunnel", a big-endian u16 length, that many bytes of JSON; else why it is not that.
std::variant<nlohmann::json, std::string> readTunnelFrame(lockdown::DeviceChannel& channel) {
  std::uint8_t head[kCdTunnelHeaderLength];
  if (!channel.read_exact(head, sizeof head)) return std::string("no CDTunnel request");
  if (std::memcmp(head, kCdTunnelMagic.data(), kCdTunnelMagic.size()) != 0)
    return std::string("CDTunnel request without its magic");
  // The length counts the JSON alone, not the header:
  // {"mtu":16000,"type":"clientHandshakeRequest"} is 45 bytes, sent as 0x00 0x2D. A body shorter
  // than announced fails the read below.
  pelorus::Bytes body(pelorus::load_be16(head + kCdTunnelMagic.size()));
  if (!channel.read_exact(body.data(), body.size())) return std::string("CDTunnel request cut short");
  nlohmann::json parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return std::string("CDTunnel request that is no JSON");
  return parsed;
}

// Magic, length and text are joined first, so the frame goes out in a single write_all call.
bool writeTunnelFrame(lockdown::DeviceChannel& channel, const nlohmann::json& body) {
  const std::string text = body.dump();
  pelorus::Bytes frame = pelorus::to_bytes(kCdTunnelMagic);
  pelorus::append_be16(frame, static_cast<std::uint16_t>(text.size()));
  pelorus::append(frame, pelorus::as_bytes(text));
  return channel.write_all(frame);
}

}  // namespace

PhoneUsb::PhoneUsb(device::PhoneTunnels& tunnels, asio::any_io_executor executor, std::string udid, Log log)
    : tunnels_(tunnels), executor_(std::move(executor)), log_(std::move(log)) {
  // The pipe comes before the servers, because serveProxy hands its read end to the relay.
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("phone usb: no pipe");
  stopRead_ = stop[0];
  stopWrite_ = stop[1];
  const lockdown::Pki& pki = lockdown::Pki::modern();
  lockdown::LockdownScript script;
  script.unique_device_id = plist::Value(udid);
  // The same id goes into the pairing record below; lockdown refuses a StartSession that names
  // another host.
  script.expected_host_id = kHostId;
  // This port has to match the key under which serveProxy is registered below, since the Mac
  // connects to whatever port lockdown names.
  script.start_service_reply = {{"Port", kCoreDeviceProxyPort}, {"EnableServiceSSL", true}};
  script.services = std::vector<std::string>{kCoreDeviceProxy};
  // This phone's lockdown speaks TLS 1.2 at most, as many do.
  script.tls_max_version = TLS1_2_VERSION;
  lockdown_ = std::make_unique<lockdown::LockdownServer>(pki, std::move(script), log_);
  usbmuxd_ = std::make_unique<usbmuxd::UsbmuxdServer>();
  usbmuxd_->script([&](usbmuxd::UsbmuxdServer::Script& s) {
    s.list_reply = {{"DeviceList", plist::Array{attached(kDeviceId, udid)}}};
    s.record = lockdown::pairing_record(pki, kHostId);
    // The handlers capture `this` and run on the usbmuxd's threads, so the object must stay in
    // place until `usbmuxd_` is gone.
    s.services[kLockdownPort] = [this](lockdown::DeviceChannel& channel) { lockdown_->serve(channel); };
    s.services[kCoreDeviceProxyPort] = [this](lockdown::DeviceChannel& channel) { serveProxy(channel); };
  });
  log_("usbmuxd on " + usbmuxd_->path() + " lists the phone " + udid);
}

PhoneUsb::~PhoneUsb() {
  // Ends every tunnel's relay before the usbmuxd joins the threads that run them.
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(stopWrite_, &byte, 1);
  // Reset by hand because the relays still use the stop pipe, which is closed right after; member
  // destruction would come too late for that.
  usbmuxd_.reset();
  ::close(stopRead_);
  ::close(stopWrite_);
}

// Serves one proxy connection on the calling thread and returns when its relay ends. Of the socket
// pair, ends[0] stays here and is closed here, while ends[1] passes to answerTunnel, which closes
// it on refusal or hands it to the tunnel.
void PhoneUsb::serveProxy(lockdown::DeviceChannel& channel) {
  if (!channel.accept_tls(lockdown::Pki::modern()))
    return log_("CoreDeviceProxy: the Mac's TLS handshake failed" +
                (channel.tls_refusal.empty() ? std::string() : ": refused " + channel.tls_refusal));
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return log_("CoreDeviceProxy: no socket pair");
  if (answerTunnel(channel, ends[1])) channel.relay(ends[0], stopRead_);
  ::close(ends[0]);
}

// The Mac's CDTunnel request, then the phone's answer from a tunnel made over `packets`.
bool PhoneUsb::answerTunnel(lockdown::DeviceChannel& channel, int packets) {
  const auto request = readTunnelFrame(channel);
  // The variant holds either the JSON or the reason it could not be read. Both kinds of failure
  // end up in `fault`, so there is one refusal path.
  const auto* body = std::get_if<nlohmann::json>(&request);
  const std::optional<std::string> fault = body ? cdTunnelRequestFault(*body) : std::get<std::string>(request);
  if (fault) {
    ::close(packets);
    log_("CoreDeviceProxy: refused " + *fault);
    return false;
  }
  // The phone's stack lives on its executor.
  const nlohmann::json answer =
      asio::post(executor_, asio::use_future([this, packets] { return tunnels_.carry(packets); })).get();
  // The answer comes from the tunnel itself, so the tunnel exists before the Mac hears of it.
  // Waiting on the future blocks this thread, so the executor must be running on another one.
  return writeTunnelFrame(channel, answer);
}

}  // namespace tools::phone::usb
