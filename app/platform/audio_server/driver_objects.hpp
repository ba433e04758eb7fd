// The objects and properties of a hosted plug-in, read as the audio server reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_interface/audio_server_plugin.hpp"

namespace valtric::platform::audio_server {

// Reads of a plug-in's objects and properties as the server makes them:
// the size first, then the data into a buffer of that size.
class DriverObjects {
 public:
  explicit DriverObjects(AudioServerPlugInDriverRef driver) : driver_(driver) {}

  std::optional<std::vector<std::uint8_t>> bytes(AudioObjectID object, AudioObjectPropertySelector selector,
                                                 AudioObjectPropertyScope scope = audio_plugin::kScopeGlobal) const;
  std::optional<std::uint32_t> u32(AudioObjectID object, AudioObjectPropertySelector selector,
                                   AudioObjectPropertyScope scope = audio_plugin::kScopeGlobal) const;
  // A string property, copied; the reference the plug-in hands over is released.
  std::optional<std::string> text(AudioObjectID object, AudioObjectPropertySelector selector,
                                  AudioObjectPropertyScope scope = audio_plugin::kScopeGlobal) const;
  // An object list; empty when it cannot be read.
  std::vector<AudioObjectID> objects(AudioObjectID object, AudioObjectPropertySelector selector,
                                     AudioObjectPropertyScope scope = audio_plugin::kScopeGlobal) const;

 private:
  AudioServerPlugInDriverRef driver_;
};

// The server's record of one stream of a plug-in device.
struct HostedStream {
  AudioObjectID object;
  bool input;
  AudioStreamBasicDescription format;
};

// The server's record of one plug-in device, found by walking the plug-in.
struct HostedDevice {
  AudioObjectID object;
  std::string uid;
  double sampleRate;
  std::vector<HostedStream> streams;

  const HostedStream* stream(bool input) const;
};

// The devices of the plug-in object, with their streams. Objects whose class
// or format cannot be read are left out.
std::vector<HostedDevice> walkDevices(const DriverObjects& objects);

}  // namespace valtric::platform::audio_server
