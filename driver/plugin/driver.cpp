// The driver table, its reference counting and the factory the bundle
// exports. The driver is static: nothing is created or freed at run time.

#include "microphone.hpp"

namespace valtric_microphone {
namespace {

HRESULT query(void*, CFUUIDBytes interface, void** out) {
  if (!out) return kNullPointer;
  *out = nullptr;
  if (!same(interface, kUnknownInterface) && !same(interface, kDriverInterface)) return kNoInterface;
  state.references.fetch_add(1);
  *out = &instance;
  return 0;
}

ULONG retain(void*) { return state.references.fetch_add(1) + 1; }

ULONG release(void*) {
  std::uint32_t count = state.references.load();
  while (count > 0 && !state.references.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? count - 1 : 0;
}

OSStatus create(AudioServerPlugInDriverRef, CFTypeRef, const AudioServerPlugInClientInfo*, AudioObjectID*) {
  return kUnsupportedOperation;
}

OSStatus destroy(AudioServerPlugInDriverRef, AudioObjectID) { return kUnsupportedOperation; }

OSStatus client(AudioServerPlugInDriverRef, AudioObjectID device, const AudioServerPlugInClientInfo*) {
  return device == kDevice ? 0 : kBadDevice;
}

OSStatus change(AudioServerPlugInDriverRef, AudioObjectID, std::uint64_t, void*) { return 0; }

OSStatus boundary(AudioServerPlugInDriverRef, AudioObjectID, std::uint32_t, std::uint32_t, std::uint32_t,
                  const AudioServerPlugInIOCycleInfo*) {
  return 0;
}

constinit AudioServerPlugInDriverInterface interface {
  nullptr, query, retain, release, initialize, create, destroy, client, client, change, change, has, settable, sizeOf,
      get, set, start, stop, timestamp, will, boundary, process, boundary
};

}  // namespace

constinit State state;
constinit AudioServerPlugInDriverInterface* instance = &interface;

}  // namespace valtric_microphone

extern "C" __attribute__((visibility("default"))) void* ValtricMicrophoneCreate(CFAllocatorRef,
                                                                                CFUUIDRef requestedType) {
  using namespace valtric_microphone;
  if (!requestedType || !same(CFUUIDGetUUIDBytes(requestedType), kPlugInType)) return nullptr;
  return &instance;
}
