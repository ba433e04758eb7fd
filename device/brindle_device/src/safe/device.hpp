// Kept for callers outside the program's roads: nothing in the program calls it.
// The typed in-process face of the C interface, for C++ code linked into the same program: owned
// texts and buffers, handles closed when dropped. It only converts; every answer is the export's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "brindle_device.h"
#include "core/bytes.hpp"
#include "frame/held.hpp"
#include "watch/watch.hpp"

namespace brindle_device::safe {

uid_t effective_user();

// The text as a C string; OperationFailure "a NUL in the text" when it holds a zero byte.
std::string c(std::string_view text);

// A text the library handed out, owned (bytes that are no UTF-8 replaced) and freed; a null text
// gives {"ok":false,"error":"no answer"}.
std::string take(char* text);

// Bytes, or the failure text.
using Taken = std::variant<pelorus::Bytes, std::string>;

using Frame = brindle_device::watch::Frame;
using KeyWanted = brindle_device::watch::KeyWanted;
using SoundOut = brindle_device::watch::SoundOut;

// A live screen watch of a Device, given back to the device when dropped (as val_watch_close).
class Watch {
 public:
  Watch(std::shared_ptr<frame::Held> held, std::unique_ptr<brindle_device::watch::Watch> watch)
      : held_(std::move(held)), watch_(std::move(watch)) {}
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&&) = delete;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch();

  // One access unit, none this time (the video has been silent for a second), or the failure text.
  std::variant<std::optional<Frame>, std::string> frame() { return watch_->frame(held_); }
  // The stream's audio payloads go to `out` from now on.
  void sound_to(SoundOut out) { watch_->sound_to(std::move(out)); }

 private:
  std::shared_ptr<frame::Held> held_;
  std::unique_ptr<brindle_device::watch::Watch> watch_;
};

class Device {
 public:
  // Opened as br_device_open (without a signer) or br_device_open_usb, then with bare inputs on;
  // the failure text otherwise.
  static std::variant<Device, std::string> open(std::string_view host, std::uint16_t port, pelorus::ByteView pairing);
  static std::variant<Device, std::string> open_usb(const std::optional<std::string>& udid);
  // No handle: every call answers as for a null handle.
  static Device none() { return Device(nullptr); }

  Device(Device&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Device& operator=(Device&& other) noexcept;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() { br_device_close(handle_); }

  std::string tap(double x, double y);
  std::string swipe(std::uint32_t ms, double x1, double y1, double x2, double y2);
  std::string pinch(std::uint32_t ms, double center_x, double center_y, double scale, double degrees);
  std::string screen();
  std::string info();
  std::string elements(std::uint32_t limit);
  std::uint8_t way();
  // A text holding a NUL gives the invalid form with "a NUL in the text".
  std::string paste(std::string_view text);
  std::string button(std::string_view name);
  std::string launch(std::string_view bundle_identifier);
  std::string install(std::string_view path);
  std::string type_text(std::string_view text);
  Taken keyframe();
  Taken screenshot();
  // A live screen watch started as val_watch_open starts one, with feedback to the phone on or off
  // and the caller's key-frame-wanted flag; "no device" without a handle, else the start's failure.
  std::variant<Watch, std::string> watch(bool acknowledge, KeyWanted key_wanted);

 private:
  explicit Device(BRDevice* handle) : handle_(handle) {}
  // The opened handle with bare inputs on, or the failure text stored through `err`.
  static std::variant<Device, std::string> opened(BRDevice* handle, char* err);

  BRDevice* handle_;
};

class Pairing {
 public:
  // As br_pairing_listen_on, the only-address checked first; the advert through `info`.
  static std::variant<Pairing, std::string> listen_on(std::string_view name, std::string_view model,
                                                      std::string_view host, int descriptor,
                                                      const std::optional<std::string>& only_address,
                                                      std::string* info);

  Pairing(Pairing&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Pairing& operator=(Pairing&&) = delete;
  Pairing(const Pairing&) = delete;
  Pairing& operator=(const Pairing&) = delete;
  ~Pairing() { br_pairing_free(handle_); }

  // As br_pairing_accept; the code and the notes reach the functions as owned texts.
  std::string accept(const std::function<void(std::string)>& code_shown, const std::function<void(std::string)>& note);
  void cancel() { br_pairing_cancel(handle_); }

 private:
  explicit Pairing(BRPairing* handle) : handle_(handle) {}

  BRPairing* handle_;
};

}  // namespace brindle_device::safe
