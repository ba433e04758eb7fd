/*
 * Serves the usbmuxd protocol on a Unix socket of its own, with replies taken from a script that
 * may change between requests. Control runs from the accept loop to a worker thread per
 * connection, then through serve() to the answer() overload for the decoded request. A connection
 * carries one request; after a successful Connect the same channel is handed to the scripted
 * service. Requests and saved records pile up under the mutex and are given out as copies.
 */
#include "tools/phone/usbmuxd/usbmuxd_server.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <variant>

#include "core/pelorus_error.hpp"

namespace tools::phone::usbmuxd {

namespace plist = pelorus::plist;
using lockdown::DeviceChannel;
using pelorus::Bytes;
using pelorus::load_le32;
using pelorus::PelorusError;

namespace {

// Shared by the instances in this process; with the process id it gives each of them a different
// directory name, such as usbmuxd-test-4120-0 and then usbmuxd-test-4120-1 for process 4120.
std::atomic<int> counter{0};

// The tag is the one from the request, which lets the client match the reply to it.
void send(DeviceChannel& channel, std::uint32_t tag, const pelorus::usbmuxd::UsbmuxdServerResponse& reply) {
  channel.write_all(reply.into_packet(tag).to_bytes());
}

pelorus::usbmuxd::UsbmuxdServerResponse raw(plist::Dictionary d) { return {pelorus::usbmuxd::RawReply{std::move(d)}}; }

// One request packet, whole: the header says how much follows.
std::optional<pelorus::usbmuxd::RawPacket> read_packet(DeviceChannel& channel) {
  Bytes bytes(16);
  if (!channel.read_exact(bytes.data(), bytes.size())) return std::nullopt;
  const std::uint32_t size = load_le32(bytes.data());
  if (size < 16 || size > 16 + pelorus::usbmuxd::kMaxBody) return std::nullopt;
  // Growing the buffer keeps the header in front, so the parser below gets header and body as one
  // run of bytes.
  bytes.resize(size);
  if (!channel.read_exact(bytes.data() + 16, size - 16)) return std::nullopt;
  return pelorus::usbmuxd::raw_packet_from_buffer(bytes);
}

}  // namespace

UsbmuxdServer::UsbmuxdServer() {
  dir_ = std::filesystem::temp_directory_path() /
         ("usbmuxd-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir_);
  path_ = (dir_ / "usbmuxd").string();
  listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
  // Listening begins inside the constructor, so a client may connect to path() as soon as the
  // object exists.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("cannot listen on " + path_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

UsbmuxdServer::~UsbmuxdServer() {
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  acceptor_.join();
  // Waits for every connection to finish, so a service that never returns would keep the
  // destructor waiting. The workers use the mutex and the lists, which must outlive them.
  for (auto& t : workers_) t.join();
  std::filesystem::remove_all(dir_);
}

void UsbmuxdServer::script(const std::function<void(Script&)>& change) {
  std::lock_guard lock(mutex_);
  change(script_);
}

std::vector<MuxRequest> UsbmuxdServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::map<std::string, Bytes> UsbmuxdServer::saved_records() const {
  std::lock_guard lock(mutex_);
  return saved_;
}

void UsbmuxdServer::accept_loop() {
  for (;;) {
    int fd = ::accept(listener_, nullptr, nullptr);
    // A failed accept ends the loop; the destructor relies on this when it shuts the listener
    // down.
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void UsbmuxdServer::serve(int fd) {
  DeviceChannel channel(fd);
  auto packet = read_packet(channel);
  if (!packet) return;
  Script script;
  {
    std::lock_guard lock(mutex_);
    // Recorded before decoding and before the raw reply is considered, so requests() also shows
    // requests that were refused or answered with raw bytes.
    requests_.push_back({packet->tag, packet->plist});
    script = script_;
  }
  if (script.raw_reply) {
    channel.write_all(*script.raw_reply);
    return;
  }
  std::optional<pelorus::usbmuxd::UsbmuxdServerRequest> request;
  try {
    request = pelorus::usbmuxd::UsbmuxdServerRequest::decode(packet->plist);
  } catch (const PelorusError&) {
    return send(channel, packet->tag, {pelorus::usbmuxd::ResultReply{1}});
  }
  const auto tag = packet->tag;
  // The variant's type selects the overload at compile time, so a new kind of request needs an
  // answer() of its own before this builds.
  std::visit([&](const auto& r) { answer(channel, tag, script, r); }, request->request);
}

void UsbmuxdServer::answer(DeviceChannel& c, std::uint32_t tag, const Script& s,
                           const pelorus::usbmuxd::ListDevicesRequest&) {
  send(c, tag, raw(s.list_reply));
}

// Only acknowledges: the connection ends after this result and no device events follow.
void UsbmuxdServer::answer(DeviceChannel& c, std::uint32_t tag, const Script&, const pelorus::usbmuxd::ListenRequest&) {
  send(c, tag, {pelorus::usbmuxd::ResultReply{0}});
}

void UsbmuxdServer::answer(DeviceChannel& c, std::uint32_t tag, const Script& s,
                           const pelorus::usbmuxd::ReadBuidRequest&) {
  send(c, tag, {pelorus::usbmuxd::SystemBuidReply{s.buid}});
}

// The identifier asked for is not looked at: every read gets the scripted reply or record, and
// records saved by clients do not change it.
void UsbmuxdServer::answer(DeviceChannel& c, std::uint32_t tag, const Script& s,
                           const pelorus::usbmuxd::ReadPairRecordRequest&) {
  send(c, tag,
       s.pair_record_reply ? raw(*s.pair_record_reply)
                           : pelorus::usbmuxd::UsbmuxdServerResponse{pelorus::usbmuxd::PairRecordReply{s.record}});
}

void UsbmuxdServer::answer(DeviceChannel& c, std::uint32_t tag, const Script&,
                           const pelorus::usbmuxd::SavePairRecordRequest& r) {
  {
    std::lock_guard lock(mutex_);
    saved_[r.pair_record_id.value_or("")] = r.pair_record_data;
  }
  send(c, tag, {pelorus::usbmuxd::ResultReply{0}});
}

void UsbmuxdServer::answer(DeviceChannel& c, std::uint32_t tag, const Script& s,
                           const pelorus::usbmuxd::ConnectRequest& r) {
  auto service = s.services.find(r.port);
  const std::int64_t code = s.connect_code ? *s.connect_code : service == s.services.end() ? 3 : 0;
  send(c, tag, raw({{"MessageType", "Result"}, {"Number", code}}));
  // Both tests are needed: a forced code of 0 on a port without a service replies 0, yet there is
  // nothing to call. The service runs on this worker thread, after the client has been sent its
  // result.
  if (code == 0 && service != s.services.end()) service->second(c);
}

}  // namespace tools::phone::usbmuxd
