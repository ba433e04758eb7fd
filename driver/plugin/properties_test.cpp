// The microphone's objects and properties, read through the real built
// plug-in as the audio server loads it.

#include <gtest/gtest.h>

#include <variant>

#include "tests/support/audio/microphone_host.hpp"

namespace valtric::testing {
namespace {

using namespace audio_plugin;

struct Text {
  std::string value;
};
struct Ids {
  std::vector<AudioObjectID> value;
};
struct Bytes {
  std::vector<std::uint8_t> value;
};
using Expected = std::variant<std::uint32_t, double, Text, Ids, Bytes>;

template <class T>
Bytes bytesOf(const T& value) {
  Bytes b;
  b.value.resize(sizeof value);
  std::memcpy(b.value.data(), &value, sizeof value);
  return b;
}

const AudioStreamBasicDescription kFormat{48000.0, code("lpcm"), 9, 4, 1, 4, 1, 32, 0};
const AudioStreamRangedDescription kRanged{kFormat, {48000.0, 48000.0}};

struct Row {
  AudioObjectID object;
  const char* selector;
  AudioObjectPropertyScope scope;
  Expected expected;
};

const AudioObjectPropertyScope G = kScopeGlobal, I = kScopeInput, O = kScopeOutput;

const Row kEveryProperty[] = {
    // Every object.
    {1, "bcls", G, code("aobj")},
    {2, "bcls", G, code("aobj")},
    {4, "bcls", G, code("aobj")},
    {1, "clas", G, code("aplg")},
    {2, "clas", G, code("adev")},
    {3, "clas", G, code("astr")},
    {4, "clas", G, code("astr")},
    {1, "stdv", G, 0u},
    {2, "stdv", G, 1u},
    {3, "stdv", G, 2u},
    {4, "stdv", G, 2u},
    {1, "lmak", G, Text{"Varora Orrin"}},
    {3, "lmak", G, Text{"Varora Orrin"}},
    {1, "lnam", G, Text{"Valtric Microphone"}},
    {2, "lnam", G, Text{"Valtric Microphone"}},
    {3, "lnam", G, Text{"Valtric Microphone"}},
    {4, "lnam", G, Text{"Valtric Feed"}},
    {1, "ownd", G, Ids{{2}}},
    {2, "ownd", G, Ids{{3, 4}}},
    {2, "ownd", I, Ids{{3}}},
    {2, "ownd", O, Ids{{4}}},
    {3, "ownd", G, Ids{{}}},
    // The plug-in.
    {1, "dev#", G, 2u},
    {1, "box#", G, Ids{{}}},
    {1, "clk#", G, Ids{{}}},
    {1, "uidb", G, 0u},
    {1, "uidc", G, 0u},
    {1, "uidd", G, 0u},
    {1, "piid", G, Text{VALTRIC_DRIVER_BUNDLE_ID}},
    {1, "rsrc", G, Text{""}},
    // The device.
    {2, "uid ", G, Text{"ValtricLiveMicrophone_UID"}},
    {2, "muid", G, Text{"ValtricLiveMicrophone_Model"}},
    {2, "tran", G, code("virt")},
    {2, "akin", G, 2u},
    {2, "clkd", G, 0u},
    {2, "livn", G, 1u},
    {2, "goin", G, 0u},
    {2, "dflt", I, 1u},
    {2, "dflt", O, 0u},
    {2, "dflt", G, 0u},
    {2, "sflt", I, 0u},
    {2, "hidn", G, 0u},
    {2, "ltnc", I, 512u},
    {2, "ltnc", O, 0u},
    {2, "ltnc", G, 0u},
    {2, "saft", I, 0u},
    {2, "nsrt", G, 48000.0},
    {2, "nsr#", G, bytesOf(AudioValueRange{48000.0, 48000.0})},
    {2, "ring", G, 16384u},
    {2, "cstb", G, 1u},
    {2, "stm#", G, Ids{{3, 4}}},
    {2, "stm#", I, Ids{{3}}},
    {2, "stm#", O, Ids{{4}}},
    {2, "ctrl", G, Ids{{}}},
    // The streams.
    {3, "sact", G, 1u},
    {4, "sact", G, 1u},
    {3, "sdir", G, 1u},
    {4, "sdir", G, 0u},
    {3, "term", G, code("micr")},
    {4, "term", G, code("line")},
    {3, "schn", G, 1u},
    {4, "schn", G, 1u},
    {3, "ltnc", G, 0u},
    {4, "ltnc", I, 0u},
    {3, "sfmt", G, bytesOf(kFormat)},
    {4, "pft ", G, bytesOf(kFormat)},
    {3, "sfma", G, bytesOf(kRanged)},
    {4, "pfta", G, bytesOf(kRanged)},
};

std::uint32_t selector(const char* t) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

class MicrophoneProperties : public ::testing::Test {
 protected:
  MicrophoneHost host;

  OSStatus sizeOf(AudioObjectID object, AudioObjectPropertySelector sel, AudioObjectPropertyScope scope,
                  std::uint32_t& size) {
    const AudioObjectPropertyAddress address{sel, scope, 0};
    return host.ops().GetPropertyDataSize(host.driver(), object, 0, &address, 0, nullptr, &size);
  }
  bool has(AudioObjectID object, const char* sel, AudioObjectPropertyScope scope = G) {
    const AudioObjectPropertyAddress address{selector(sel), scope, 0};
    return host.ops().HasProperty(host.driver(), object, 0, &address);
  }
};

void expectValue(const PropertyRead& r, const Expected& expected) {
  if (auto* v = std::get_if<std::uint32_t>(&expected)) {
    ASSERT_EQ(r.size, 4u);
    EXPECT_EQ(r.u32(), *v);
  } else if (auto* d = std::get_if<double>(&expected)) {
    ASSERT_EQ(r.size, 8u);
    double got = 0;
    std::memcpy(&got, r.bytes.data(), sizeof got);
    EXPECT_EQ(got, *d);
  } else if (auto* t = std::get_if<Text>(&expected)) {
    ASSERT_EQ(r.size, 8u);
    CFStringRef s = r.string();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(CFStringGetCStringPtr(s, kCFStringEncodingUTF8), t->value.c_str());
    CFRelease(s);
  } else if (auto* ids = std::get_if<Ids>(&expected)) {
    EXPECT_EQ(r.ids(), ids->value);
  } else {
    const auto& b = std::get<Bytes>(expected).value;
    ASSERT_EQ(r.size, b.size());
    EXPECT_TRUE(std::equal(b.begin(), b.end(), r.bytes.begin()));
  }
}

TEST_F(MicrophoneProperties, EveryPropertyAnswersItsValueAndSize) {
  for (const Row& row : kEveryProperty) {
    SCOPED_TRACE(std::to_string(row.object) + " " + row.selector);
    const auto r = host.get(row.object, selector(row.selector), 64, row.scope);
    ASSERT_EQ(r.status, 0);
    expectValue(r, row.expected);
    std::uint32_t size = 99;
    EXPECT_EQ(sizeOf(row.object, selector(row.selector), row.scope, size), 0);
    EXPECT_EQ(size, r.size);
    EXPECT_TRUE(has(row.object, row.selector, row.scope));
  }
}

// A short buffer cuts an object list to whole identifiers and refuses any
// other value; nothing is written past the buffer either way.
TEST_F(MicrophoneProperties, ShortBuffersAreCutOrRefusedNeverOverrun) {
  struct Case {
    AudioObjectID object;
    const char* selector;
    AudioObjectPropertyScope scope;
    std::uint32_t buffer;
    OSStatus status;
    std::vector<AudioObjectID> ids;  // for a list that is cut
  } cases[] = {
      {2, "stm#", G, 4, 0, {3}},
      {2, "stm#", G, 6, 0, {3}},
      {2, "stm#", G, 2, 0, {}},
      {2, "ownd", G, 7, 0, {3}},
      {1, "ownd", G, 3, 0, {}},
      {1, "dev#", G, 2, kBadPropertySize, {}},
      {2, "akin", G, 3, kBadPropertySize, {}},
      {2, "nsrt", G, 4, kBadPropertySize, {}},
      {2, "nsr#", G, 15, kBadPropertySize, {}},
      {3, "sfmt", G, 39, kBadPropertySize, {}},
      {4, "pfta", G, 55, kBadPropertySize, {}},
      {2, "uid ", G, 4, kBadPropertySize, {}},
      {1, "piid", G, 7, kBadPropertySize, {}},
      {3, "sact", G, 3, kBadPropertySize, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.selector) + " into " + std::to_string(c.buffer));
    PropertyRead r;
    r.bytes.assign(c.buffer + 16, 0xEE);
    const AudioObjectPropertyAddress address{selector(c.selector), c.scope, 0};
    r.size = 12345;
    r.status =
        host.ops().GetPropertyData(host.driver(), c.object, 0, &address, 0, nullptr, c.buffer, &r.size, r.bytes.data());
    EXPECT_EQ(r.status, c.status);
    const std::uint32_t written = c.status == 0 ? r.size : 0;
    if (c.status == 0) {
      EXPECT_EQ(r.size, c.ids.size() * 4);
      EXPECT_EQ(r.ids(), c.ids);
    }
    for (std::size_t i = written; i < r.bytes.size(); ++i) ASSERT_EQ(r.bytes[i], 0xEE) << "byte " << i;
  }
}

TEST_F(MicrophoneProperties, StringsAreRetainedOnlyWhenHandedOver) {
  const auto before = host.get(2, kDeviceUID);
  CFStringRef uid = before.string();
  const CFIndex count = CFGetRetainCount(uid);

  EXPECT_EQ(host.get(2, kDeviceUID, 4).status, kBadPropertySize);
  std::uint32_t size = 0;
  EXPECT_EQ(sizeOf(2, kDeviceUID, G, size), 0);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(CFGetRetainCount(uid), count);

  const auto handed = host.get(2, kDeviceUID, 8);
  ASSERT_EQ(handed.status, 0);
  EXPECT_EQ(handed.string(), uid);
  EXPECT_EQ(CFGetRetainCount(uid), count + 1);
  CFRelease(handed.string());
  CFRelease(uid);
}

TEST_F(MicrophoneProperties, UIDTranslationNeedsAnEightByteQualifierHoldingTheUID) {
  CFStringRef right = CFStringCreateWithCString(nullptr, "ValtricLiveMicrophone_UID", kCFStringEncodingUTF8);
  CFStringRef wrong = CFStringCreateWithCString(nullptr, "CorvaleMicrophone_UID", kCFStringEncodingUTF8);
  CFStringRef none = nullptr;
  struct Case {
    std::uint32_t size;
    const void* qualifier;
    std::uint32_t device;
  } cases[] = {
      {8, &right, 2}, {4, &right, 0}, {16, &right, 0}, {8, &wrong, 0}, {8, &none, 0}, {8, nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto r = host.get(1, kTranslateUIDToDevice, 64, G, c.size, c.qualifier);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.u32(), c.device) << "qualifier of " << c.size << " bytes";
  }
  CFRelease(right);
  CFRelease(wrong);
}

TEST_F(MicrophoneProperties, OwnedObjectsFollowTheQualifiedClass) {
  struct Case {
    AudioObjectID object;
    std::uint32_t size;
    AudioClassID qualified;
    std::vector<AudioObjectID> owned;
  } cases[] = {
      {1, 4, code("aobj"), {2}}, {1, 4, code("adev"), {2}},    {1, 4, code("astr"), {}},
      {1, 8, code("astr"), {2}}, {2, 4, code("astr"), {3, 4}}, {2, 4, code("aobj"), {3, 4}},
      {2, 4, code("adev"), {}},  {2, 2, code("adev"), {3, 4}}, {3, 4, code("aobj"), {}},
  };
  for (const auto& c : cases) {
    std::uint64_t qualifier = c.qualified;
    const auto r = host.get(c.object, kOwnedObjects, 64, G, c.size, &qualifier);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.ids(), c.owned) << c.object << " with a " << c.size << "-byte qualifier";
  }
}

TEST_F(MicrophoneProperties, LookupFailuresHaveTheirStatus) {
  const AudioObjectPropertyAddress uid{kDeviceUID, G, 0};
  std::uint32_t size = 0;
  std::uint8_t buffer[64];
  auto get = [&](AudioObjectID object, const AudioObjectPropertyAddress* address, std::uint32_t* outSize) {
    return host.ops().GetPropertyData(host.driver(), object, 0, address, 0, nullptr, sizeof buffer, outSize, buffer);
  };
  EXPECT_EQ(get(0, &uid, &size), kBadObject);
  EXPECT_EQ(get(5, &uid, &size), kBadObject);
  EXPECT_EQ(get(2, nullptr, &size), kBadObject);
  EXPECT_EQ(get(2, &uid, nullptr), kBadObject);
  const AudioObjectPropertyAddress plugInUID{kDeviceUID, G, 0};
  EXPECT_EQ(get(1, &plugInUID, &size), kUnknownProperty);
  const AudioObjectPropertyAddress unknown{code("zzzz"), G, 0};
  EXPECT_EQ(get(3, &unknown, &size), kUnknownProperty);
}

TEST_F(MicrophoneProperties, HasAndSettable) {
  EXPECT_TRUE(has(2, "ltnc"));
  EXPECT_TRUE(has(3, "ltnc"));
  EXPECT_TRUE(has(4, "ltnc"));
  EXPECT_FALSE(has(1, "ltnc"));
  EXPECT_FALSE(has(5, "clas"));
  EXPECT_FALSE(has(2, "sact"));

  auto settable = [&](AudioObjectID object, const char* sel, Boolean& out) {
    const AudioObjectPropertyAddress address{selector(sel), G, 0};
    out = 9;
    return host.ops().IsPropertySettable(host.driver(), object, 0, &address, &out);
  };
  Boolean answer = 0;
  EXPECT_EQ(settable(5, "clas", answer), kUnknownProperty);
  EXPECT_EQ(settable(2, "sact", answer), kUnknownProperty);
  EXPECT_EQ(settable(3, "sact", answer), 0);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(settable(4, "sact", answer), 0);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(settable(3, "sfmt", answer), 0);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(settable(2, "nsrt", answer), 0);
  EXPECT_EQ(answer, 0);
}

TEST_F(MicrophoneProperties, SetChangesOnlyTheStreamsActivityAndReportsChanges) {
  auto set = [&](AudioObjectID object, const AudioObjectPropertyAddress* address, std::uint32_t size,
                 const void* data) {
    return host.ops().SetPropertyData(host.driver(), object, 0, address, 0, nullptr, size, data);
  };
  const AudioObjectPropertyAddress active{kIsActive, G, 0}, format{kVirtualFormat, G, 0},
      physical{kPhysicalFormat, G, 0}, rate{kNominalSampleRate, G, 0};
  const std::uint32_t off = 0, on = 1;
  EXPECT_EQ(set(4, nullptr, 4, &off), kUnknownProperty);
  EXPECT_EQ(set(4, &active, 4, nullptr), kUnknownProperty);
  EXPECT_EQ(set(6, &active, 4, &off), kUnknownProperty);
  EXPECT_EQ(set(2, &active, 4, &off), kUnknownProperty);
  EXPECT_EQ(set(3, &format, sizeof kFormat, &kFormat), kUnsupportedOperation);
  EXPECT_EQ(set(4, &physical, sizeof kFormat, &kFormat), kUnsupportedOperation);
  EXPECT_EQ(set(2, &rate, 8, &kFormat.mSampleRate), kUnsupportedOperation);
  EXPECT_EQ(set(4, &active, 2, &off), kBadPropertySize);
  EXPECT_TRUE(host.server().notifications().empty());
  EXPECT_EQ(host.get(4, kIsActive).u32(), 1u);

  EXPECT_EQ(set(4, &active, 4, &off), 0);
  EXPECT_EQ(host.get(4, kIsActive).u32(), 0u);
  EXPECT_EQ(host.get(3, kIsActive).u32(), 1u);
  auto notes = host.server().notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first, 4u);
  EXPECT_EQ(notes[0].second.mSelector, kIsActive);

  EXPECT_EQ(set(4, &active, 4, &off), 0);  // no change, no notification
  EXPECT_EQ(host.server().notifications().size(), 1u);
  const std::uint32_t seven = 7;
  EXPECT_EQ(set(4, &active, 4, &seven), 0);  // any non-zero value is on
  EXPECT_EQ(host.get(4, kIsActive).u32(), 1u);
  EXPECT_EQ(set(3, &active, 4, &on), 0);
  EXPECT_EQ(host.server().notifications().size(), 2u);
}

}  // namespace
}  // namespace valtric::testing
