/*
 * Opens a TCP acceptor on a runtime of its own and joins it with a freshly made identity in a
 * listener, whose accept calls are driven on that runtime. The acceptor is opened and destroyed on
 * the runtime's executor while the calling thread waits. A descriptor passed in belongs to this
 * code from then on and is closed when listening fails.
 */
#include "pairing/pairing_listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include <future>

#include "frame/call_frame.hpp"
#include "frame/caller.hpp"
#include "frame/operation_failure.hpp"
#include "frame/runtime.hpp"
#include "pairing/pairing_accept.hpp"
#include "pairing/pairing_host_identity.hpp"

namespace brindle_device::pairing {

using namespace frame;

using pelorus::remote_pairing::PairableHostInfo;
using pelorus::remote_pairing::RpPairingFile;

namespace {

// A listener of our own on [::]:0, or the caller's listening `descriptor`; the system's error.
std::error_code open_acceptor(asio::ip::tcp::acceptor& acceptor, int descriptor) {
  std::error_code error;
  if (descriptor < 0) {
    // Each step runs only if the one before it succeeded, so the first error is the one returned.
    acceptor.open(asio::ip::tcp::v6(), error);
    if (!error) acceptor.bind({asio::ip::address_v6::any(), 0}, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  } else {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // Assigning needs the socket's protocol. A descriptor with no socket address, such as a pipe,
    // counts as v6 here and is found out later, when its port is read.
    const bool v4 =
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.ss_family == AF_INET;
    acceptor.assign(v4 ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), descriptor, error);
    // After a successful assign the acceptor owns the descriptor and closes it itself; closing it
    // here too would be a second close.
    if (error) ::close(descriptor);
  }
  if (!error) acceptor.non_blocking(true, error);
  return error;
}

// Runs `work` on the runtime's worker and waits for its result.
template <class F>
auto on_runtime(Runtime& runtime, F work) {
  // The task carries a result or an exception back through the future. Capturing it by reference
  // works because `get` waits for it, but calling this from the worker would make the worker wait
  // for itself.
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  asio::post(runtime.executor(), [&] { task(); });
  return result.get();
}

}  // namespace

PairingListener::PairingListener(std::unique_ptr<Runtime> runtime, std::unique_ptr<asio::ip::tcp::acceptor> acceptor,
                                 PairableHostInfo info, RpPairingFile identity, std::optional<asio::ip::address> only)
    : runtime_(std::move(runtime)),
      acceptor_(std::move(acceptor)),
      info_(std::move(info)),
      identity_(std::move(identity)),
      only_(std::move(only)) {}

PairingListener::~PairingListener() {
  // The listener leaves the runtime from inside it, then the runtime ends.
  std::promise<void> closed;
  asio::post(runtime_->executor(), [&] {
    acceptor_.reset();
    closed.set_value();
  });
  // The acceptor must be gone before the shutdown, since the posted step needs a running runtime.
  closed.get_future().wait();
  runtime_->shut_down();
}

// Blocks until the attempt ends; both callbacks go through `caller` to the calling thread.
// `cancelled_` is never cleared, so after a cancel later accepts on this listener see it too.
std::variant<PairedPhone, NotPaired> PairingListener::accept(const PairingCallbacks& callbacks) {
  Caller caller;
  const AcceptContext context{
      identity_,
      info_,
      cancelled_,
      [&](const std::string& text) {
        if (callbacks.note) caller.run([&] { callbacks.note(text.c_str(), callbacks.ctx); });
      },
      [&](const std::string& code) { caller.run([&] { callbacks.code_shown(code.c_str(), callbacks.ctx); }); },
      pairing_limits()};
  return drive(*runtime_, caller, accept_pairing(*acceptor_, only_, context));
}

Listening listen_for_pairing(ListenRequest request) {
  auto started = Runtime::start();
  if (auto* text = std::get_if<std::string>(&started)) {
    // No acceptor exists yet to own the descriptor, so it is closed by hand.
    if (request.descriptor >= 0) ::close(request.descriptor);
    throw OperationFailure("no runtime: " + *text);
  }
  auto runtime = std::move(std::get<std::unique_ptr<Runtime>>(started));
  auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(runtime->context());
  if (auto error = on_runtime(*runtime, [&] { return open_acceptor(*acceptor, request.descriptor); }))
    throw OperationFailure("can't listen: " + error.message());
  std::error_code error;
  const auto local = acceptor->local_endpoint(error);
  // Throwing here destroys the acceptor, and the socket closes with it.
  if (error) throw OperationFailure("no port: " + error.message());

  RpPairingFile identity = RpPairingFile::generate("brindle " + request.host);
  PairableHostInfo info = PairableHostInfo::generate(request.name, request.model);
  // The identifier follows from the host text, so the serial number and address made from it
  // replace the generated ones and stay the same from run to run.
  const HostIdentity host = host_identity(identity.identifier());
  info.serial_number = host.serial_number;
  info.mac = host.mac;
  Listening listening;
  // The advert is filled in first, because `info` and `identity` are moved into the listener
  // below.
  listening.port = local.port();
  listening.identifier = identity.identifier();
  listening.txt = pelorus::remote_pairing::mdns_txt_records(info, identity.identifier());
  listening.listener = std::make_unique<PairingListener>(std::move(runtime), std::move(acceptor), std::move(info),
                                                         std::move(identity), std::move(request.only_address));
  return listening;
}

}  // namespace brindle_device::pairing
