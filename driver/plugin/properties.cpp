// The objects' properties: one lookup answers every read, and the five
// property operations of the driver go through it. No lock is taken: the
// answers are constants, the stream flags and the running-client count.

#include <cstring>
#include <initializer_list>

#include "microphone.hpp"

namespace valtric_microphone {
namespace {

constinit CFStringObject deviceUIDText = CFConstantString("ValtricLiveMicrophone_UID");
constinit CFStringObject modelUIDText = CFConstantString("ValtricLiveMicrophone_Model");
constinit CFStringObject deviceNameText = CFConstantString("Valtric Microphone");
constinit CFStringObject feedNameText = CFConstantString("Valtric Feed");
constinit CFStringObject manufacturerText = CFConstantString("Varora Orrin");
constinit CFStringObject bundleIDText = CFConstantString(VALTRIC_DRIVER_BUNDLE_ID);
constinit CFStringObject emptyText = CFConstantString("");

// One answer of the lookup, at most a ranged format long.
struct Answer {
  std::uint32_t size = 4;
  bool list = false;  // object identifiers: a short buffer cuts the list
  CFStringRef text = nullptr;
  alignas(8) unsigned char data[sizeof(AudioStreamRangedDescription)] = {};

  template <class T>
  void put(const T& value) {
    static_assert(sizeof(T) <= sizeof data);
    std::memcpy(data, &value, sizeof value);
    size = sizeof value;
  }
  void putText(CFStringRef string) {
    text = string;
    put(string);
  }
  void objects(std::initializer_list<AudioObjectID> ids) {
    list = true;
    size = 0;
    for (AudioObjectID id : ids) {
      std::memcpy(data + size, &id, sizeof id);
      size += sizeof id;
    }
  }
  void empty() { size = 0; }
};

// The 32-bit value of a qualifier of exactly 4 bytes; 0 (no class) otherwise.
AudioClassID qualifierClass(std::uint32_t size, const void* qualifier) {
  AudioClassID value = 0;
  if (size == sizeof value && qualifier) std::memcpy(&value, qualifier, sizeof value);
  return value;
}

bool noClassOr(AudioClassID given, AudioClassID wanted) {
  return given == 0 || given == kObjectClass || given == wanted;
}

void streamsByScope(AudioObjectPropertyScope scope, Answer& a) {
  if (scope == kScopeInput) {
    a.objects({kInputStream});
  } else if (scope == kScopeOutput) {
    a.objects({kOutputStream});
  } else {
    a.objects({kInputStream, kOutputStream});
  }
}

bool common(AudioObjectID object, const AudioObjectPropertyAddress& address, AudioClassID qualified, Answer& a) {
  const bool stream = object >= kInputStream;
  switch (address.mSelector) {
    case kBaseClass:
      a.put(kObjectClass);
      return true;
    case kClass:
      a.put(object == kPlugIn ? kPlugInClass : object == kDevice ? kDeviceClass : kStreamClass);
      return true;
    case kOwner:
      a.put<AudioObjectID>(object == kPlugIn ? 0 : stream ? kDevice : kPlugIn);
      return true;
    case kManufacturer:
      a.putText(&manufacturerText);
      return true;
    case kName:
      a.putText(object == kOutputStream ? &feedNameText : &deviceNameText);
      return true;
    case kOwnedObjects:
      if (object == kPlugIn && noClassOr(qualified, kDeviceClass)) {
        a.objects({kDevice});
      } else if (object == kDevice && noClassOr(qualified, kStreamClass)) {
        streamsByScope(address.mScope, a);
      } else {
        a.objects({});
      }
      return true;
    default:
      return false;
  }
}

// The device the qualifier names: a CFString reference equal to the device UID.
AudioObjectID translatedUID(std::uint32_t size, const void* qualifier) {
  if (size != sizeof(CFStringRef) || !qualifier) return 0;
  CFStringRef uid = nullptr;
  std::memcpy(&uid, qualifier, sizeof uid);
  return uid && CFEqual(uid, &deviceUIDText) ? kDevice : 0;
}

bool plugIn(const AudioObjectPropertyAddress& address, std::uint32_t qualifierSize, const void* qualifier, Answer& a) {
  switch (address.mSelector) {
    case kDeviceList:
      a.put(kDevice);
      return true;
    case kBoxList:
    case kClockDeviceList:
      a.empty();
      return true;
    case kTranslateUIDToBox:
    case kTranslateUIDToClockDevice:
      a.put<AudioObjectID>(0);
      return true;
    case kTranslateUIDToDevice:
      a.put(translatedUID(qualifierSize, qualifier));
      return true;
    case kBundleID:
      a.putText(&bundleIDText);
      return true;
    case kResourceBundle:
      a.putText(&emptyText);
      return true;
    default:
      return false;
  }
}

bool device(const AudioObjectPropertyAddress& address, Answer& a) {
  const bool input = address.mScope == kScopeInput;
  switch (address.mSelector) {
    case kDeviceUID:
      a.putText(&deviceUIDText);
      return true;
    case kModelUID:
      a.putText(&modelUIDText);
      return true;
    case kTransportType:
      a.put(kTransportVirtual);
      return true;
    case kRelatedDevices:
      a.put(kDevice);
      return true;
    case kClockDomain:
    case kCanBeDefaultSystemDevice:
    case kIsHidden:
    case kSafetyOffset:
      a.put<std::uint32_t>(0);
      return true;
    case kDeviceIsAlive:
    case kClockIsStable:
      a.put<std::uint32_t>(1);
      return true;
    case kDeviceIsRunning:
      a.put<std::uint32_t>(state.clients.load(std::memory_order_relaxed) != 0);
      return true;
    case kCanBeDefaultDevice:
      a.put<std::uint32_t>(input);
      return true;
    case kLatency:
      a.put<std::uint32_t>(input ? kInputLatency : 0);
      return true;
    case kNominalSampleRate:
      a.put(kSampleRate);
      return true;
    case kAvailableNominalSampleRates:
      a.put(kRangedFormat.mSampleRateRange);
      return true;
    case kZeroTimeStampPeriod:
      a.put(kPeriodFrames);
      return true;
    case kStreams:
      streamsByScope(address.mScope, a);
      return true;
    case kControlList:
      a.empty();
      return true;
    default:
      return false;
  }
}

std::atomic<std::uint8_t>& enabledFlag(AudioObjectID stream) {
  return stream == kInputStream ? state.inputEnabled : state.outputEnabled;
}

bool stream(AudioObjectID object, const AudioObjectPropertyAddress& address, Answer& a) {
  const bool input = object == kInputStream;
  switch (address.mSelector) {
    case kIsActive:
      a.put<std::uint32_t>(enabledFlag(object).load(std::memory_order_relaxed) != 0);
      return true;
    case kDirection:
      a.put<std::uint32_t>(input);
      return true;
    case kTerminalType:
      a.put(input ? kTerminalMicrophone : kTerminalLine);
      return true;
    case kStartingChannel:
      a.put<std::uint32_t>(1);
      return true;
    case kLatency:
      a.put<std::uint32_t>(0);
      return true;
    case kVirtualFormat:
    case kPhysicalFormat:
      a.put(kFormat);
      return true;
    case kAvailableVirtualFormats:
    case kAvailablePhysicalFormats:
      a.put(kRangedFormat);
      return true;
    default:
      return false;
  }
}

bool own(AudioObjectID object, const AudioObjectPropertyAddress& address, std::uint32_t qualifierSize,
         const void* qualifier, Answer& a) {
  if (object == kPlugIn) return plugIn(address, qualifierSize, qualifier, a);
  if (object == kDevice) return device(address, a);
  return stream(object, address, a);
}

OSStatus readProperty(AudioObjectID object, const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                      const void* qualifier, std::uint32_t bufferSize, std::uint32_t* outSize, void* out) {
  if (object < kPlugIn || object > kOutputStream || !address || !outSize) return kBadObject;
  Answer a;
  if (!common(object, *address, qualifierClass(qualifierSize, qualifier), a) &&
      !own(object, *address, qualifierSize, qualifier, a))
    return kUnknownProperty;
  std::uint32_t size = a.size;
  if (out && size > 0) {
    if (bufferSize < size) {
      if (!a.list) return kBadPropertySize;
      size = bufferSize / sizeof(AudioObjectID) * sizeof(AudioObjectID);
    }
    if (a.text) CFRetain(a.text);
    std::memcpy(out, a.data, size);
  }
  *outSize = size;
  return 0;
}

OSStatus lookupOnly(AudioObjectID object, const AudioObjectPropertyAddress* address) {
  std::uint32_t size = 0;
  return readProperty(object, address, 0, nullptr, 0, &size, nullptr);
}

}  // namespace

Boolean has(AudioServerPlugInDriverRef, AudioObjectID object, std::int32_t, const AudioObjectPropertyAddress* address) {
  return lookupOnly(object, address) == 0;
}

OSStatus settable(AudioServerPlugInDriverRef, AudioObjectID object, std::int32_t,
                  const AudioObjectPropertyAddress* address, Boolean* outSettable) {
  if (lookupOnly(object, address) != 0) return kUnknownProperty;
  if (outSettable) *outSettable = address->mSelector == kIsActive && object >= kInputStream;
  return 0;
}

OSStatus sizeOf(AudioServerPlugInDriverRef, AudioObjectID object, std::int32_t,
                const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize, const void* qualifier,
                std::uint32_t* outSize) {
  return readProperty(object, address, qualifierSize, qualifier, 0, outSize, nullptr);
}

OSStatus get(AudioServerPlugInDriverRef, AudioObjectID object, std::int32_t, const AudioObjectPropertyAddress* address,
             std::uint32_t qualifierSize, const void* qualifier, std::uint32_t size, std::uint32_t* outSize,
             void* out) {
  return readProperty(object, address, qualifierSize, qualifier, size, outSize, out);
}

OSStatus set(AudioServerPlugInDriverRef, AudioObjectID object, std::int32_t, const AudioObjectPropertyAddress* address,
             std::uint32_t, const void*, std::uint32_t size, const void* data) {
  if (!address || !data || lookupOnly(object, address) != 0) return kUnknownProperty;
  if (address->mSelector != kIsActive || object < kInputStream) return kUnsupportedOperation;
  if (size != sizeof(std::uint32_t)) return kBadPropertySize;
  std::uint32_t value = 0;
  std::memcpy(&value, data, sizeof value);
  const std::uint8_t was = enabledFlag(object).exchange(value != 0, std::memory_order_relaxed);
  AudioServerPlugInHostRef host = state.host.load(std::memory_order_acquire);
  if (was != (value != 0) && host) host->PropertiesChanged(host, object, 1, address);
  return 0;
}

}  // namespace valtric_microphone
