// The table of the device library's C exports that the phone side calls; tests put scripted ones in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "brindle_device.h"

namespace valtric::phone::device {

// The C exports of the device library that the device session and the live feed call, one member
// each, with the exports' own C types. The library's table calls the exports themselves; tests put
// scripted replies in their place. Texts and buffers handed out are freed through `stringFree` and
// `bytesFree` of the same table.
struct BrApi {
  using Frame = ValFrame;
  using CodeShown = BRCodeShown;
  using Note = BRNote;

  // The device library's own exports.
  static std::shared_ptr<const BrApi> library();

  std::function<BRDevice*(const char* host, std::uint16_t port, const std::uint8_t* record, std::size_t length,
                          char** err)>
      deviceOpen;
  std::function<void(BRDevice*)> deviceClose;
  std::function<void(BRDevice*, bool bare)> deviceBareInputs;
  std::function<void(BRDevice*, const std::uint8_t* stop)> deviceStopAt;
  std::function<char*(BRDevice*)> deviceAlive;
  std::function<char*(BRDevice*)> deviceInfo;

  std::function<void(std::uint8_t* stop)> flagRaise;
  std::function<void(std::uint8_t* stop)> flagLower;

  std::function<char*(BRDevice*)> deviceScreen;
  std::function<std::uint8_t(BRDevice*)> deviceWay;
  std::function<std::uint8_t*(BRDevice*, std::size_t* length, char** err)> deviceKeyframe;
  std::function<std::uint8_t*(BRDevice*, std::size_t* length, char** err)> deviceScreenshot;

  std::function<ValWatch*(BRDevice*)> watchOpen;
  std::function<std::int32_t(ValWatch*, void* ctx, Frame frame)> watchRead;
  std::function<void(ValWatch*)> watchClose;

  std::function<char*(BRDevice*, double x, double y)> deviceTap;
  std::function<char*(BRDevice*, std::uint32_t ms, double x1, double y1, double x2, double y2)> deviceSwipe;
  std::function<char*(BRDevice*, std::uint32_t ms, double x, double y, double scale, double degrees)> devicePinch;
  std::function<char*(BRDevice*, const char* text)> deviceType;
  std::function<char*(BRDevice*, const char* text)> devicePaste;
  std::function<char*(BRDevice*, const char* name)> deviceButton;
  std::function<char*(BRDevice*, std::uint32_t limit)> deviceElements;

  std::function<char*(BRDevice*, const char* bundle)> deviceLaunch;
  std::function<char*(BRDevice*, const char* bundle)> deviceActivate;
  std::function<char*(BRDevice*, const char* path)> deviceInstall;
  std::function<char*(const char* path)> appChecked;

  std::function<BRPairing*(const char* name, const char* model, const char* host, char** info, char** err)>
      pairingListen;
  std::function<BRPairing*(const char* name, const char* model, const char* host, int descriptor, const char* only,
                           char** info, char** err)>
      pairingListenOn;
  std::function<char*(BRPairing*, CodeShown code, Note note, void* ctx)> pairingAccept;
  std::function<void(BRPairing*)> pairingCancel;
  std::function<void(BRPairing*)> pairingFree;
  std::function<bool(const std::uint8_t* key, std::size_t length, const char* identifier, const char* tag)>
      pairingRecognizes;

  std::function<void(char*)> stringFree;
  std::function<void(std::uint8_t*, std::size_t)> bytesFree;
};

}  // namespace valtric::phone::device
