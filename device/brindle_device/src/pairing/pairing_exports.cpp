// The exports of this computer as the host phones pair with.
#include <unistd.h>

#include <asio/ip/address.hpp>

#include <cstring>

#include "brindle_device.h"
#include "core/utf8.hpp"
#include "frame/call_frame.hpp"
#include "pairing/pairing_listener.hpp"
#include "remote_pairing/pairable_host_info.hpp"

namespace brindle_device::pairing {

using namespace frame;

namespace {

constexpr std::size_t kKeySize = 16;
constexpr std::size_t kIdentifierSize = 36;
constexpr std::size_t kTagSize = 8;
constexpr std::string_view kNotAnAddress = "the address to take connections from isn't one";

bool utf8(const char* text) { return text && pelorus::valid_utf8(text); }

std::optional<asio::ip::address> ip_address(const char* text) {
  if (!utf8(text)) return std::nullopt;
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(text, error);
  if (error) return std::nullopt;
  return address;
}

// For refusals made before the listener code has the descriptor: it is closed here, since the
// caller has given it up. A negative one means there is none.
BRPairing* refuse(int descriptor, std::string_view text, char** err) {
  if (descriptor >= 0) ::close(descriptor);
  set_error(err, text);
  return nullptr;
}

// Owns `descriptor` from the start. The checks here close it through `refuse`; once the request is
// passed on, `listen_for_pairing` sees to it, so the catch below must not close it a second time.
BRPairing* listen_on(const char* name, const char* model, const char* host, int descriptor, const char* only,
                     char** info, char** err) {
  std::optional<asio::ip::address> only_address;
  // A null `only` sets no limit on the address; text that doesn't parse is refused rather than
  // taken as no limit.
  if (only && !(only_address = ip_address(only))) return refuse(descriptor, kNotAnAddress, err);
  if (!utf8(name) || !utf8(model) || !utf8(host)) return refuse(descriptor, kBadArguments, err);
  Listening listening;
  try {
    listening = listen_for_pairing({name, model, host, descriptor, only_address});
  } catch (const OperationFailure& failure) {
    set_error(err, failure.text());
    return nullptr;
  }
  if (info) *info = c_string(pairing_advert(listening.port, listening.identifier, listening.txt));
  return new BRPairing{std::move(listening.listener)};
}

// Gives one of three replies: the paired phone, an incomplete pairing, or a plain failure.
std::string accepted(const std::variant<PairedPhone, NotPaired>& result) {
  if (const auto* phone = std::get_if<PairedPhone>(&result)) return pairing_reply(*phone);
  const NotPaired& not_paired = std::get<NotPaired>(result);
  return not_paired.incomplete ? pairing_incomplete(not_paired.text) : failure(not_paired.text);
}

}  // namespace
}  // namespace brindle_device::pairing

using namespace brindle_device::pairing;
using namespace brindle_device::frame;

extern "C" {

BRPairing* br_pairing_listen(const char* name, const char* model, const char* host, char** info, char** err) {
  // A descriptor of -1 makes the listener open a socket of its own, and the null address lets any
  // phone connect.
  return br_pairing_listen_on(name, model, host, -1, nullptr, info, err);
}

BRPairing* br_pairing_listen_on(const char* name, const char* model, const char* host, int descriptor,
                                const char* only_address, char** info, char** err) {
  return guarded([&] { return listen_on(name, model, host, descriptor, only_address, info, err); },
                 [&]() -> BRPairing* {
                   set_error(err, kUnexpected);
                   return nullptr;
                 });
}

// A null pairing gives null, while a missing code callback gives a failure reply, because no
// pairing can finish without showing the code. `note` may be null.
char* br_pairing_accept(BRPairing* pairing, BRCodeShown code_shown, BRNote note, void* ctx) {
  if (!pairing) return nullptr;
  return guarded(
      [&] {
        if (!code_shown) return c_string(failure(kBadArguments));
        const PairingCallbacks callbacks{code_shown, note, ctx};
        // The listener's accept blocks until the attempt is over, and the callbacks run on this
        // fresh thread, not on the caller's.
        auto outcome = on_fresh_thread([&] { return accepted(pairing->listener->accept(callbacks)); });
        return c_string(outcome.ok() ? *outcome.value : failure(outcome.error));
      },
      [] { return c_string(failure(kUnexpected)); });
}

// Sets a flag and returns without waiting; a running exchange sees it in its next round.
void br_pairing_cancel(BRPairing* pairing) {
  if (pairing) guarded([&] { pairing->listener->cancel(); }, [] {});
}

// A running accept uses the listener's identity, flag and acceptor by reference, so it must have
// returned before this is called. Null does nothing.
void br_pairing_free(BRPairing* pairing) {
  guarded([&] { delete pairing; }, [] {});
}

bool br_pairing_recognizes(const uint8_t* key, size_t key_length, const char* identifier, const char* tag) {
  if (!key || key_length != kKeySize || !utf8(identifier) || !utf8(tag)) return false;
  // Lengths are in bytes and must match exactly: a tag of 7 or 9 bytes gives false before any key
  // is used. The null checks in `utf8` have to come before `strlen`.
  if (std::strlen(identifier) != kIdentifierSize || std::strlen(tag) != kTagSize) return false;
  return guarded(
      [&] {
        return pelorus::remote_pairing::validate_auth_tag(pelorus::ByteView(key, key_length),
                                                          pelorus::as_bytes(identifier), tag);
      },
      [] { return false; });
}

}  // extern "C"
