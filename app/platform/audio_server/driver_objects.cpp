#include "platform/audio_server/driver_objects.hpp"

#include <cstring>

#include "platform/audio_system.hpp"

namespace valtric::platform::audio_server {
namespace {

using namespace audio_plugin;

constexpr AudioObjectID kPlugInObject = 1;
constexpr std::int32_t kServerProcess = 0;

}  // namespace

std::optional<std::vector<std::uint8_t>> DriverObjects::bytes(AudioObjectID object,
                                                              AudioObjectPropertySelector selector,
                                                              AudioObjectPropertyScope scope) const {
  const AudioObjectPropertyAddress address{selector, scope, kElementMain};
  std::uint32_t size = 0;
  if ((*driver_)->GetPropertyDataSize(driver_, object, kServerProcess, &address, 0, nullptr, &size) != 0)
    return std::nullopt;
  std::vector<std::uint8_t> data(size);
  std::uint32_t answered = 0;
  if ((*driver_)->GetPropertyData(driver_, object, kServerProcess, &address, 0, nullptr, size, &answered,
                                  data.data()) != 0 ||
      answered > size)
    return std::nullopt;
  data.resize(answered);
  return data;
}

std::optional<std::uint32_t> DriverObjects::u32(AudioObjectID object, AudioObjectPropertySelector selector,
                                                AudioObjectPropertyScope scope) const {
  return valueOf(bytes(object, selector, scope));
}

std::optional<std::string> DriverObjects::text(AudioObjectID object, AudioObjectPropertySelector selector,
                                               AudioObjectPropertyScope scope) const {
  const AudioObjectPropertyAddress address{selector, scope, kElementMain};
  CFStringRef string = nullptr;
  std::uint32_t answered = 0;
  if ((*driver_)->GetPropertyData(driver_, object, kServerProcess, &address, 0, nullptr, sizeof string, &answered,
                                  &string) != 0 ||
      answered != sizeof string || !string)
    return std::nullopt;
  const char* utf8 = CFStringGetCStringPtr(string, kCFStringEncodingUTF8);
  std::optional<std::string> copy;
  if (utf8) copy.emplace(utf8, static_cast<std::size_t>(CFStringGetLength(string)));
  CFRelease(string);
  return copy;
}

std::vector<AudioObjectID> DriverObjects::objects(AudioObjectID object, AudioObjectPropertySelector selector,
                                                  AudioObjectPropertyScope scope) const {
  return objectListOf(bytes(object, selector, scope));
}

const HostedStream* HostedDevice::stream(bool input) const {
  for (const auto& s : streams)
    if (s.input == input) return &s;
  return nullptr;
}

std::vector<HostedDevice> walkDevices(const DriverObjects& objects) {
  std::vector<HostedDevice> devices;
  if (objects.u32(kPlugInObject, kClass) != kPlugInClass) return devices;
  for (AudioObjectID id : objects.objects(kPlugInObject, kDeviceList)) {
    if (objects.u32(id, kClass) != kDeviceClass) continue;
    auto uid = objects.text(id, kDeviceUID);
    auto rate = objects.bytes(id, kNominalSampleRate);
    if (!uid || !rate || rate->size() != sizeof(double)) continue;
    HostedDevice device{id, *uid, 0, {}};
    std::memcpy(&device.sampleRate, rate->data(), sizeof(double));
    for (AudioObjectID stream : objects.objects(id, kStreams)) {
      auto direction = objects.u32(stream, kDirection);
      auto format = objects.bytes(stream, kVirtualFormat);
      if (objects.u32(stream, kClass) != kStreamClass || !direction || !format ||
          format->size() != sizeof(AudioStreamBasicDescription))
        continue;
      HostedStream s{stream, *direction == 1, {}};
      std::memcpy(&s.format, format->data(), sizeof s.format);
      device.streams.push_back(s);
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace valtric::platform::audio_server
