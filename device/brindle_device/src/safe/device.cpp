#include "safe/device.hpp"

#include <unistd.h>

#include <asio/ip/address.hpp>

#include <utility>

#include "core/utf8.hpp"
#include "frame/operation_failure.hpp"
#include "frame/replies.hpp"

namespace brindle_device::safe {

using namespace frame;

namespace {

constexpr std::string_view kNul = "a NUL in the text";

std::string owned(const char* text) { return pelorus::lossy_utf8(pelorus::as_bytes(text)); }

// The export's reply for a text argument, or the invalid form when the text holds a NUL.
template <class F>
std::string with_text(std::string_view text, F call) {
  std::string given;
  try {
    given = c(text);
  } catch (const OperationFailure&) {
    return invalid(kNul);
  }
  return take(call(given.c_str()));
}

std::string taken_error(char* err) {
  if (!err) return "";
  std::string text = owned(err);
  br_string_free(err);
  return text;
}

template <class F>
Taken bytes_of(F call) {
  std::size_t length = 0;
  char* err = nullptr;
  std::uint8_t* bytes = call(&length, &err);
  if (!bytes) return taken_error(err);
  pelorus::Bytes out(bytes, bytes + length);
  br_bytes_free(bytes, length);
  return out;
}

}  // namespace

uid_t effective_user() { return ::geteuid(); }

std::string c(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) throw OperationFailure(std::string(kNul));
  return std::string(text);
}

std::string take(char* text) {
  if (!text) return failure("no answer");
  std::string out = owned(text);
  br_string_free(text);
  return out;
}

std::variant<Device, std::string> Device::opened(BRDevice* handle, char* err) {
  if (!handle) return taken_error(err);
  br_device_bare_inputs(handle, true);
  return Device(handle);
}

std::variant<Device, std::string> Device::open(std::string_view host, std::uint16_t port, pelorus::ByteView pairing) {
  std::string given;
  try {
    given = c(host);
  } catch (const OperationFailure& failure) {
    return failure.text();
  }
  char* err = nullptr;
  BRDevice* handle = br_device_open(given.c_str(), port, pairing.data(), pairing.size(), &err);
  return opened(handle, err);
}

std::variant<Device, std::string> Device::open_usb(const std::optional<std::string>& udid) {
  std::string given;
  try {
    if (udid) given = c(*udid);
  } catch (const OperationFailure& failure) {
    return failure.text();
  }
  char* err = nullptr;
  BRDevice* handle = br_device_open_usb(udid ? given.c_str() : nullptr, &err);
  return opened(handle, err);
}

Device& Device::operator=(Device&& other) noexcept {
  if (this != &other) {
    br_device_close(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

std::string Device::tap(double x, double y) { return take(br_device_tap(handle_, x, y)); }

std::string Device::swipe(std::uint32_t ms, double x1, double y1, double x2, double y2) {
  return take(br_device_swipe(handle_, ms, x1, y1, x2, y2));
}

std::string Device::pinch(std::uint32_t ms, double center_x, double center_y, double scale, double degrees) {
  return take(br_device_pinch(handle_, ms, center_x, center_y, scale, degrees));
}

std::string Device::screen() { return take(br_device_screen(handle_)); }
std::string Device::info() { return take(br_device_info(handle_)); }
std::string Device::elements(std::uint32_t limit) { return take(br_device_elements(handle_, limit)); }
std::uint8_t Device::way() { return br_device_way(handle_); }

std::string Device::paste(std::string_view text) {
  return with_text(text, [&](const char* given) { return br_device_paste(handle_, given); });
}

std::string Device::button(std::string_view name) {
  return with_text(name, [&](const char* given) { return br_device_button(handle_, given); });
}

std::string Device::launch(std::string_view bundle_identifier) {
  return with_text(bundle_identifier, [&](const char* given) { return br_device_launch(handle_, given); });
}

std::string Device::install(std::string_view path) {
  return with_text(path, [&](const char* given) { return br_device_install(handle_, given); });
}

std::string Device::type_text(std::string_view text) {
  return with_text(text, [&](const char* given) { return br_device_type(handle_, given); });
}

Taken Device::keyframe() {
  return bytes_of([&](std::size_t* length, char** err) { return br_device_keyframe(handle_, length, err); });
}

Taken Device::screenshot() {
  return bytes_of([&](std::size_t* length, char** err) { return br_device_screenshot(handle_, length, err); });
}

Watch::~Watch() {
  if (watch_) watch_->close(*held_);
}

std::variant<Watch, std::string> Device::watch(bool acknowledge, KeyWanted key_wanted) {
  if (!handle_) return std::string("no device");
  auto started = brindle_device::watch::Watch::start(*handle_->held, acknowledge, std::move(key_wanted));
  if (auto* failed = std::get_if<std::string>(&started)) return std::move(*failed);
  return Watch(handle_->held, std::move(std::get<std::unique_ptr<brindle_device::watch::Watch>>(started)));
}

std::variant<Pairing, std::string> Pairing::listen_on(std::string_view name, std::string_view model,
                                                      std::string_view host, int descriptor,
                                                      const std::optional<std::string>& only_address,
                                                      std::string* info) {
  std::error_code error;
  if (only_address) asio::ip::make_address(*only_address, error);
  std::string texts[3];
  try {
    if (only_address && (error || only_address->find('\0') != std::string::npos))
      throw OperationFailure("the address to take connections from isn't one");
    texts[0] = c(name);
    texts[1] = c(model);
    texts[2] = c(host);
  } catch (const OperationFailure& failure) {
    if (descriptor >= 0) ::close(descriptor);
    return failure.text();
  }
  char* advert = nullptr;
  char* err = nullptr;
  BRPairing* handle = br_pairing_listen_on(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), descriptor,
                                           only_address ? only_address->c_str() : nullptr, &advert, &err);
  const std::string advert_text = taken_error(advert);
  if (!handle) return taken_error(err);
  if (info) *info = advert_text;
  return Pairing(handle);
}

std::string Pairing::accept(const std::function<void(std::string)>& code_shown,
                            const std::function<void(std::string)>& note) {
  struct Callbacks {
    const std::function<void(std::string)>& code_shown;
    const std::function<void(std::string)>& note;
  } callbacks{code_shown, note};
  auto on_code = [](const char* code, void* ctx) { static_cast<Callbacks*>(ctx)->code_shown(owned(code)); };
  auto on_note = [](const char* text, void* ctx) {
    auto* given = static_cast<Callbacks*>(ctx);
    if (given->note) given->note(owned(text));
  };
  return take(br_pairing_accept(handle_, on_code, on_note, &callbacks));
}

}  // namespace brindle_device::safe
