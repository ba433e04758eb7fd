/*
 * Plays a usbmuxd on a Unix socket in a temporary directory and answers clients from a script the
 * test can change. An acceptor thread starts one worker per connection; the worker reads a single
 * request, records it, copies the script and picks the answer by the request's type. One mutex
 * guards the script, the recorded requests, the saved records and the list of workers while the
 * acceptor runs. The destructor stops the acceptor before it waits for the workers.
 */
#include "tools/phone/usbmuxd/fake_usbmuxd.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <variant>

#include "core/error.hpp"

namespace pelorus::testing {

namespace {

std::atomic<int> counter{0};

void send(DeviceChannel& channel, std::uint32_t tag, const usbmuxd::UsbmuxdServerResponse& reply) {
  channel.write_all(reply.into_packet(tag).to_bytes());
}

usbmuxd::UsbmuxdServerResponse raw(plist::Dictionary d) { return {usbmuxd::RawReply{std::move(d)}}; }

// One request packet, whole: the header says how much follows.
std::optional<usbmuxd::RawPacket> read_packet(DeviceChannel& channel) {
  Bytes bytes(16);
  if (!channel.read_exact(bytes.data(), bytes.size())) return std::nullopt;
  const std::uint32_t size = load_le32(bytes.data());
  // The size counts the 16-byte header itself: 16 means an empty body, 20 a body of four bytes. A
  // smaller value would wrap in the unsigned `size - 16` below (15 gives 4294967295), and the
  // upper bound is checked before the buffer grows to a length the client chose.
  if (size < 16 || size > 16 + usbmuxd::kMaxBody) return std::nullopt;
  bytes.resize(size);
  if (!channel.read_exact(bytes.data() + 16, size - 16)) return std::nullopt;
  return usbmuxd::raw_packet_from_buffer(bytes);
}

}  // namespace

FakeUsbmuxd::FakeUsbmuxd() {
  dir_ = std::filesystem::temp_directory_path() /
         ("usbmuxd-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir_);
  path_ = (dir_ / "usbmuxd").string();
  listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("cannot listen on " + path_);
  // Started last, when the socket already listens and every member the loop uses is set up.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeUsbmuxd::~FakeUsbmuxd() {
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  // The acceptor is the only thread that adds workers, so once it has ended the list can be walked
  // without the lock.
  acceptor_.join();
  for (auto& t : workers_) t.join();
  std::filesystem::remove_all(dir_);
}

void FakeUsbmuxd::script(const std::function<void(Script&)>& change) {
  std::lock_guard lock(mutex_);
  // Runs with the mutex held, so `change` must not call back into script(), requests() or
  // saved_records(): the mutex is not recursive.
  change(script_);
}

std::vector<MuxRequest> FakeUsbmuxd::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::map<std::string, Bytes> FakeUsbmuxd::saved_records() const {
  std::lock_guard lock(mutex_);
  return saved_;
}

void FakeUsbmuxd::accept_loop() {
  for (;;) {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeUsbmuxd::serve(int fd) {
  DeviceChannel channel(fd);
  auto packet = read_packet(channel);
  if (!packet) return;
  Script script;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({packet->tag, packet->plist});
    // A copy, so this connection keeps the answers in force when its request was recorded, and a
    // service can run for long without holding the lock.
    script = script_;
  }
  if (script.raw_reply) {
    channel.write_all(*script.raw_reply);
    return;
  }
  std::optional<usbmuxd::UsbmuxdServerRequest> request;
  try {
    request = usbmuxd::UsbmuxdServerRequest::decode(packet->plist);
  } catch (const PelorusError&) {
    // A request that does not decode still gets a result, number 1, and is already in requests()
    // by then.
    return send(channel, packet->tag, {usbmuxd::ResultReply{1}});
  }
  const auto tag = packet->tag;
  std::visit([&](const auto& r) { answer(channel, tag, script, r); }, request->request);
}

void FakeUsbmuxd::answer(DeviceChannel& c, std::uint32_t tag, const Script& s, const usbmuxd::ListDevicesRequest&) {
  send(c, tag, raw(s.list_reply));
}

void FakeUsbmuxd::answer(DeviceChannel& c, std::uint32_t tag, const Script&, const usbmuxd::ListenRequest&) {
  send(c, tag, {usbmuxd::ResultReply{0}});
}

void FakeUsbmuxd::answer(DeviceChannel& c, std::uint32_t tag, const Script& s, const usbmuxd::ReadBuidRequest&) {
  send(c, tag, {usbmuxd::SystemBuidReply{s.buid}});
}

void FakeUsbmuxd::answer(DeviceChannel& c, std::uint32_t tag, const Script& s, const usbmuxd::ReadPairRecordRequest&) {
  send(c, tag,
       s.pair_record_reply ? raw(*s.pair_record_reply)
                           : usbmuxd::UsbmuxdServerResponse{usbmuxd::PairRecordReply{s.record}});
}

void FakeUsbmuxd::answer(DeviceChannel& c, std::uint32_t tag, const Script&, const usbmuxd::SavePairRecordRequest& r) {
  {
    std::lock_guard lock(mutex_);
    // Stored before the reply goes out, so a client that has its result finds the record in
    // saved_records(). A second save under the same identifier replaces the first.
    saved_[r.pair_record_id.value_or("")] = r.pair_record_data;
  }
  send(c, tag, {usbmuxd::ResultReply{0}});
}

void FakeUsbmuxd::answer(DeviceChannel& c, std::uint32_t tag, const Script& s, const usbmuxd::ConnectRequest& r) {
  auto service = s.services.find(r.port);
  // A forced code wins; otherwise a port with a service gives 0 and one without gives 3.
  const std::int64_t code = s.connect_code ? *s.connect_code : service == s.services.end() ? 3 : 0;
  send(c, tag, raw({{"MessageType", "Result"}, {"Number", code}}));
  if (code == 0 && service != s.services.end()) service->second(c);
}

}  // namespace pelorus::testing
