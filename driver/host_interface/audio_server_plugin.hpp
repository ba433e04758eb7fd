// The interface between the audio server and an audio plug-in: the factory
// and driver tables, the types they pass, the property selectors and the
// status codes. Both the plug-in and the server's host side use this header.
#pragma once

#include <cstdint>

#include "core_foundation.hpp"

extern "C" {

using OSStatus = std::int32_t;
using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using AudioObjectID = std::uint32_t;
using AudioClassID = std::uint32_t;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;

// Names one property of an object by what it is, which side of the object is meant and which
// element of that side. The kScope constants and kElementMain below supply the last two parts.
struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};

// Describes one sample format. For interleaved linear PCM the sizes depend on each other: two
// channels of 32 bits make 8 bytes per frame, and with one frame per packet also 8 bytes per
// packet. Changing the channels or bits means changing the byte counts with them.
struct AudioStreamBasicDescription {
  double mSampleRate;
  std::uint32_t mFormatID;
  std::uint32_t mFormatFlags;
  std::uint32_t mBytesPerPacket;
  std::uint32_t mFramesPerPacket;
  std::uint32_t mBytesPerFrame;
  std::uint32_t mChannelsPerFrame;
  std::uint32_t mBitsPerChannel;
  std::uint32_t mReserved;
};

// Both ends belong to the range. A single fixed value is written with the same number twice, such
// as 48000 to 48000.
struct AudioValueRange {
  double mMinimum;
  double mMaximum;
};

struct AudioStreamRangedDescription {
  AudioStreamBasicDescription mFormat;
  // The range of rates at which the format above may run; a format with one rate has both ends
  // equal to its mSampleRate.
  AudioValueRange mSampleRateRange;
};

struct AudioTimeStamp {
  double mSampleTime;
  std::uint64_t mHostTime;
  double mRateScalar;
  std::uint32_t mFlags;
  std::uint32_t mReserved;
};

// What the server tells the plug-in about one IO cycle.
struct AudioServerPlugInIOCycleInfo {
  std::uint64_t mIOCycleCounter;
  std::uint32_t mNominalIOBufferFrameSize;
  AudioTimeStamp mCurrentTime;
  AudioTimeStamp mInputTime;
  AudioTimeStamp mOutputTime;
};

// One client of a device as the server describes it.
struct AudioServerPlugInClientInfo {
  // The number that the IO operations later pass as their `client` argument.
  std::uint32_t mClientID;
  std::int32_t mProcessID;
  Boolean mIsNativeEndian;
  CFStringRef mBundleID;
};

// What the server offers the plug-in.
struct AudioServerPlugInHostInterface;
using AudioServerPlugInHostRef = const AudioServerPlugInHostInterface*;
// Every call takes the host reference itself as its first argument, so the plug-in has to keep the
// one it received in Initialize.
struct AudioServerPlugInHostInterface {
  // The values of these properties of the object have changed.
  OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef host, AudioObjectID object, std::uint32_t count,
                                const AudioObjectPropertyAddress* addresses);
};

// The driver: a pointer to a pointer to its table of operations.
struct AudioServerPlugInDriverInterface;
using AudioServerPlugInDriverRef = AudioServerPlugInDriverInterface**;

// The operations, in slot order.
struct AudioServerPlugInDriverInterface {
  // Occupies slot 0, as in every CFPlugIn interface, and puts QueryInterface in slot 1. The caller
  // finds operations by position alone, so inserting, removing or swapping a member would make it
  // call the wrong function.
  void* reserved;
  // The UUID is passed by value as 16 bytes. By the COM rules a successful query stores the
  // interface in `out` and adds a reference, which the caller gives back with Release.
  HRESULT (*QueryInterface)(void* driver, CFUUIDBytes interface, void** out);
  // AddRef and Release return the count after the change.
  ULONG (*AddRef)(void* driver);
  ULONG (*Release)(void* driver);
  // Hands over the host reference, so the plug-in can't report changed properties before this
  // call.
  OSStatus (*Initialize)(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
  OSStatus (*CreateDevice)(AudioServerPlugInDriverRef driver, CFTypeRef description,
                           const AudioServerPlugInClientInfo* client, AudioObjectID* outDevice);
  OSStatus (*DestroyDevice)(AudioServerPlugInDriverRef driver, AudioObjectID device);
  // Adding and removing a client passes the full description, while the IO operations pass just
  // the number; a plug-in that needs the process or bundle of a client during IO has to remember
  // it here.
  OSStatus (*AddDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                              const AudioServerPlugInClientInfo* client);
  OSStatus (*RemoveDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                 const AudioServerPlugInClientInfo* client);
  // A change ends in either this call or the abort below. Both receive the same `action` and
  // `change` pair, by which the plug-in recognises the change.
  OSStatus (*PerformDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                               std::uint64_t action, void* change);
  OSStatus (*AbortDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                             std::uint64_t action, void* change);
  // Answers with a Boolean and not a status, so an unknown object can't be told from an unknown
  // property. `client` is signed like mProcessID in the property operations, whereas the IO
  // operations use the unsigned mClientID; the two are not interchangeable.
  Boolean (*HasProperty)(AudioServerPlugInDriverRef driver, AudioObjectID object, std::int32_t client,
                         const AudioObjectPropertyAddress* address);
  OSStatus (*IsPropertySettable)(AudioServerPlugInDriverRef driver, AudioObjectID object, std::int32_t client,
                                 const AudioObjectPropertyAddress* address, Boolean* outSettable);
  // The qualifier is extra input that some selectors need, such as the UID for
  // kTranslateUIDToDevice. The caller uses the size to provide the buffer for GetPropertyData, so
  // both must agree on the same address and qualifier.
  OSStatus (*GetPropertyDataSize)(AudioServerPlugInDriverRef driver, AudioObjectID object, std::int32_t client,
                                  const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                                  const void* qualifier, std::uint32_t* outSize);
  // `size` is the room in `outData`, and `outSize` receives the number of bytes really written,
  // which may be less.
  OSStatus (*GetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID object, std::int32_t client,
                              const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                              const void* qualifier, std::uint32_t size, std::uint32_t* outSize, void* outData);
  OSStatus (*SetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID object, std::int32_t client,
                              const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                              const void* qualifier, std::uint32_t size, const void* data);
  // Starts and stops come per client. A device with two running clients has to keep going until
  // both have stopped.
  OSStatus (*StartIO)(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t client);
  OSStatus (*StopIO)(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t client);
  // Gives a matching pair of sample time and host time, from which the server works out the
  // device's clock. The sample times advance in steps of kZeroTimeStampPeriod, for example 0, 512,
  // 1024; a changed seed says that the earlier pairs no longer apply.
  OSStatus (*GetZeroTimeStamp)(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t client,
                               double* outSampleTime, std::uint64_t* outHostTime, std::uint64_t* outSeed);
  // Two separate answers: whether the plug-in takes part in the operation, and whether it works
  // within the main buffer or needs the secondary one as well.
  OSStatus (*WillDoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t client,
                                std::uint32_t operation, Boolean* outWillDo, Boolean* outInPlace);
  OSStatus (*BeginIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t client,
                               std::uint32_t operation, std::uint32_t frames,
                               const AudioServerPlugInIOCycleInfo* cycle);
  // Runs between the begin and end calls of the same operation. It alone names a stream, because
  // the buffers belong to one stream while the other two calls concern the whole device.
  OSStatus (*DoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream,
                            std::uint32_t client, std::uint32_t operation, std::uint32_t frames,
                            const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer, void* secondaryBuffer);
  OSStatus (*EndIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t client,
                             std::uint32_t operation, std::uint32_t frames, const AudioServerPlugInIOCycleInfo* cycle);
};

// The factory a plug-in bundle registers for the plug-in type.
using AudioServerPlugInFactory = void* (*)(CFAllocatorRef allocator, CFUUIDRef requestedType);

}  // extern "C"

namespace audio_plugin {

// A four-character code as the platform packs it: the first character in the
// highest byte.
constexpr std::uint32_t code(const char (&text)[5]) {
  // Each character passes through an unsigned byte first; where char is signed, a value above 0x7F
  // would otherwise spread ones over the higher bytes. "who?" becomes 0x77686F3F. The parameter
  // type takes four characters and the closing zero, so a literal of another length does not
  // compile.
  return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
         (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

// The arguments are the five groups of the written UUID, stored with the highest byte first
// whatever the machine's byte order. The last group has 48 bits, so the top 16 bits of `e` are
// ignored: 0x46 is stored as 00 00 00 00 00 46.
constexpr CFUUIDBytes uuid(std::uint32_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d, std::uint64_t e) {
  return CFUUIDBytes{{std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a),
                      std::uint8_t(b >> 8), std::uint8_t(b), std::uint8_t(c >> 8), std::uint8_t(c),
                      std::uint8_t(d >> 8), std::uint8_t(d), std::uint8_t(e >> 40), std::uint8_t(e >> 32),
                      std::uint8_t(e >> 24), std::uint8_t(e >> 16), std::uint8_t(e >> 8), std::uint8_t(e)}};
}

// Compares all 16 bytes and can also be evaluated at compile time.
constexpr bool same(const CFUUIDBytes& x, const CFUUIDBytes& y) {
  for (int i = 0; i < 16; ++i)
    if (x.bytes[i] != y.bytes[i]) return false;
  return true;
}

// 443ABAB8-E7B3-491A-B985-BEB9187030DB: the type a plug-in factory is asked for.
inline constexpr CFUUIDBytes kPlugInType = uuid(0x443ABAB8, 0xE7B3, 0x491A, 0xB985, 0xBEB9187030DBull);
// EEA5773D-CC43-49F1-8E00-8F96E7D23B17: the driver interface.
inline constexpr CFUUIDBytes kDriverInterface = uuid(0xEEA5773D, 0xCC43, 0x49F1, 0x8E00, 0x8F96E7D23B17ull);
// 00000000-0000-0000-C000-000000000046: IUnknown.
inline constexpr CFUUIDBytes kUnknownInterface = uuid(0, 0, 0, 0xC000, 0x46);

// The set top bit makes the value negative, which marks a failure by the COM convention. It is
// meant for QueryInterface, whose results are not OSStatus codes.
inline constexpr HRESULT kNoInterface = HRESULT(0x80000004u);
inline constexpr HRESULT kNullPointer = HRESULT(0x80000005u);

// Statuses.
inline constexpr OSStatus kBadObject = OSStatus(code("!obj"));
// The status codes are made of ASCII characters, so their top bit is clear and they stay positive
// as OSStatus; a check for negative values would miss them.
inline constexpr OSStatus kUnknownProperty = OSStatus(code("who?"));
inline constexpr OSStatus kBadPropertySize = OSStatus(code("!siz"));
inline constexpr OSStatus kUnsupportedOperation = OSStatus(code("unop"));
inline constexpr OSStatus kUnspecified = OSStatus(code("what"));
inline constexpr OSStatus kBadDevice = OSStatus(code("!dev"));
inline constexpr OSStatus kIllegalOperation = OSStatus(code("nope"));

// Classes.
inline constexpr AudioClassID kObjectClass = code("aobj");
// Objects of this and the next two classes report kObjectClass as their base class.
inline constexpr AudioClassID kPlugInClass = code("aplg");
inline constexpr AudioClassID kDeviceClass = code("adev");
inline constexpr AudioClassID kStreamClass = code("astr");

// Scopes.
inline constexpr AudioObjectPropertyScope kScopeGlobal = code("glob");
// The same selector may give different answers by scope: kStreams lists the input streams of a
// device here and the output streams under kScopeOutput.
inline constexpr AudioObjectPropertyScope kScopeInput = code("inpt");
inline constexpr AudioObjectPropertyScope kScopeOutput = code("outp");
inline constexpr AudioObjectPropertyElement kElementMain = 0;

// Selectors of every object.
inline constexpr AudioObjectPropertySelector kBaseClass = code("bcls");
inline constexpr AudioObjectPropertySelector kClass = code("clas");
// The characters don't resemble the name, but the value is what the server sends and must stay as
// it is.
inline constexpr AudioObjectPropertySelector kOwner = code("stdv");
inline constexpr AudioObjectPropertySelector kManufacturer = code("lmak");
inline constexpr AudioObjectPropertySelector kName = code("lnam");
// Lists of objects are plain arrays of AudioObjectID, so two owned objects take 8 bytes and none
// take 0.
inline constexpr AudioObjectPropertySelector kOwnedObjects = code("ownd");

// Selectors of the plug-in object.
inline constexpr AudioObjectPropertySelector kDeviceList = code("dev#");
inline constexpr AudioObjectPropertySelector kBoxList = code("box#");
inline constexpr AudioObjectPropertySelector kClockDeviceList = code("clk#");
// The translating selectors take a UID as the qualifier and return one object ID, with 0 when
// nothing matches.
inline constexpr AudioObjectPropertySelector kTranslateUIDToBox = code("uidb");
inline constexpr AudioObjectPropertySelector kTranslateUIDToClockDevice = code("uidc");
inline constexpr AudioObjectPropertySelector kTranslateUIDToDevice = code("uidd");
inline constexpr AudioObjectPropertySelector kBundleID = code("piid");
inline constexpr AudioObjectPropertySelector kResourceBundle = code("rsrc");

// Selectors of a device.
inline constexpr AudioObjectPropertySelector kDeviceUID = code("uid ");
inline constexpr AudioObjectPropertySelector kModelUID = code("muid");
inline constexpr AudioObjectPropertySelector kTransportType = code("tran");
inline constexpr AudioObjectPropertySelector kRelatedDevices = code("akin");
inline constexpr AudioObjectPropertySelector kClockDomain = code("clkd");
inline constexpr AudioObjectPropertySelector kDeviceIsAlive = code("livn");
inline constexpr AudioObjectPropertySelector kDeviceIsRunning = code("goin");
inline constexpr AudioObjectPropertySelector kCanBeDefaultDevice = code("dflt");
// The system device plays alerts and similar sounds and is chosen apart from the normal default,
// hence two selectors.
inline constexpr AudioObjectPropertySelector kCanBeDefaultSystemDevice = code("sflt");
inline constexpr AudioObjectPropertySelector kIsHidden = code("hidn");
// Counted in frames, like kSafetyOffset, so the time it stands for depends on the rate: 48 frames
// are 1 ms at 48000.
inline constexpr AudioObjectPropertySelector kLatency = code("ltnc");
inline constexpr AudioObjectPropertySelector kSafetyOffset = code("saft");
inline constexpr AudioObjectPropertySelector kNominalSampleRate = code("nsrt");
// An array of AudioValueRange with 16 bytes per entry; two fixed rates make two entries and 32
// bytes.
inline constexpr AudioObjectPropertySelector kAvailableNominalSampleRates = code("nsr#");
// The number of frames between two successive zero timestamps, which GetZeroTimeStamp has to keep
// to.
inline constexpr AudioObjectPropertySelector kZeroTimeStampPeriod = code("ring");
inline constexpr AudioObjectPropertySelector kClockIsStable = code("cstb");
inline constexpr AudioObjectPropertySelector kStreams = code("stm#");
inline constexpr AudioObjectPropertySelector kControlList = code("ctrl");

// Selectors of a stream.
inline constexpr AudioObjectPropertySelector kIsActive = code("sact");
inline constexpr AudioObjectPropertySelector kDirection = code("sdir");
inline constexpr AudioObjectPropertySelector kTerminalType = code("term");
// Channels count from 1, so a stream that follows a stereo one starts at 3.
inline constexpr AudioObjectPropertySelector kStartingChannel = code("schn");
inline constexpr AudioObjectPropertySelector kVirtualFormat = code("sfmt");
// The space is part of the code, because code() needs exactly four characters; kDeviceUID ends in
// one for the same reason.
inline constexpr AudioObjectPropertySelector kPhysicalFormat = code("pft ");
// This and the next selector return arrays of AudioStreamRangedDescription, while the two current
// formats are single AudioStreamBasicDescription values.
inline constexpr AudioObjectPropertySelector kAvailableVirtualFormats = code("sfma");
inline constexpr AudioObjectPropertySelector kAvailablePhysicalFormats = code("pfta");

// Values.
inline constexpr std::uint32_t kTransportVirtual = code("virt");
inline constexpr std::uint32_t kTerminalMicrophone = code("micr");
inline constexpr std::uint32_t kTerminalLine = code("line");
inline constexpr std::uint32_t kFormatLinearPCM = code("lpcm");
// The flags are separate bits and are joined with |: packed float is 1 | 8 = 9 and packed signed
// integer 4 | 8 = 12. Float and signed integer exclude each other.
inline constexpr std::uint32_t kFormatFlagIsFloat = 1;
inline constexpr std::uint32_t kFormatFlagIsSignedInteger = 4;
inline constexpr std::uint32_t kFormatFlagIsPacked = 8;

// IO operations.
inline constexpr std::uint32_t kIOThread = code("thrd");
inline constexpr std::uint32_t kIOCycle = code("cycl");
// The input side runs in this order: read from the device, convert, then process.
inline constexpr std::uint32_t kIOReadInput = code("read");
inline constexpr std::uint32_t kIOConvertInput = code("cinp");
inline constexpr std::uint32_t kIOProcessInput = code("pinp");
// The output side starts per client, before the clients are mixed; after the mix come processing,
// conversion and the write to the device.
inline constexpr std::uint32_t kIOProcessOutput = code("pout");
inline constexpr std::uint32_t kIOMixOutput = code("mixo");
inline constexpr std::uint32_t kIOProcessMix = code("pmix");
inline constexpr std::uint32_t kIOConvertMix = code("cmix");
inline constexpr std::uint32_t kIOWriteMix = code("rite");

}  // namespace audio_plugin
