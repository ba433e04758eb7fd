#include "platform/audio_server/plug_in_bundle.hpp"

#include <dlfcn.h>
#include <plist/plist.h>

#include <cstring>
#include <fstream>
#include <optional>

namespace valtric::platform::audio_server {
namespace {

constexpr std::size_t kMaxInfoList = 1 << 20;
constexpr const char* kPlugInTypeText = "443ABAB8-E7B3-491A-B985-BEB9187030DB";

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

std::optional<std::string> text(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (!value) return std::nullopt;
  std::string copy(value);
  std::free(value);
  return copy;
}

Plist readInfo(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw PlugInError("the bundle has no readable " + file.string());
  std::string bytes(kMaxInfoList + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxInfoList) throw PlugInError(file.string() + " is too large");
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  Plist info(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) throw PlugInError(file.string() + " is no dictionary");
  return info;
}

bool sameUUIDText(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The name of the first factory the information list registers for the
// plug-in type.
std::string factoryName(plist_t info) {
  plist_t types = plist_dict_get_item(info, "CFPlugInTypes");
  plist_t factories = plist_dict_get_item(info, "CFPlugInFactories");
  if (!types || !factories || plist_get_node_type(types) != PLIST_DICT || plist_get_node_type(factories) != PLIST_DICT)
    throw PlugInError("the bundle registers no plug-in factory");
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(types, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(types, it, &key, &value);
    if (!key) break;
    const bool match = sameUUIDText(key, kPlugInTypeText);
    std::free(key);
    if (!match || plist_get_node_type(value) != PLIST_ARRAY) continue;
    for (std::uint32_t i = 0; i < plist_array_get_size(value); ++i) {
      if (auto uuid = text(plist_array_get_item(value, i))) {
        if (auto name = text(plist_dict_get_item(factories, uuid->c_str()))) {
          std::free(it);
          return *name;
        }
      }
    }
  }
  std::free(it);
  throw PlugInError("the bundle registers no factory for the audio plug-in type");
}

std::string executableName(plist_t info) {
  auto name = text(plist_dict_get_item(info, "CFBundleExecutable"));
  if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..")
    throw PlugInError("the bundle names no executable");
  return *name;
}

AudioServerPlugInDriverRef driverFrom(AudioServerPlugInFactory factory) {
  CFUUIDRef type = CFUUIDCreateFromUUIDBytes(nullptr, audio_plugin::kPlugInType);
  void* made = factory(nullptr, type);
  CFRelease(type);
  if (!made) throw PlugInError("the factory made no plug-in");
  auto unknown = static_cast<AudioServerPlugInDriverRef>(made);
  void* driver = nullptr;
  const HRESULT found = (*unknown)->QueryInterface(unknown, audio_plugin::kDriverInterface, &driver);
  (*unknown)->Release(unknown);
  if (found != 0 || !driver) throw PlugInError("the plug-in offers no driver interface");
  return static_cast<AudioServerPlugInDriverRef>(driver);
}

}  // namespace

std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundle) {
  try {
    return text(plist_dict_get_item(readInfo(bundle / "Contents" / "Info.plist").get(), "CFBundleIdentifier"));
  } catch (const PlugInError&) {
    return std::nullopt;
  }
}

std::unique_ptr<PlugInBundle> PlugInBundle::load(const std::filesystem::path& bundle) {
  Plist info = readInfo(bundle / "Contents" / "Info.plist");
  const std::string factory = factoryName(info.get());
  const auto executable = bundle / "Contents" / "MacOS" / executableName(info.get());
  const std::string identifier = text(plist_dict_get_item(info.get(), "CFBundleIdentifier")).value_or("");

  void* library = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) throw PlugInError(std::string("cannot open the plug-in: ") + dlerror());
  auto create = reinterpret_cast<AudioServerPlugInFactory>(dlsym(library, factory.c_str()));
  if (!create) {
    dlclose(library);
    throw PlugInError("the plug-in exports no " + factory);
  }
  try {
    return std::unique_ptr<PlugInBundle>(new PlugInBundle(bundle, identifier, library, driverFrom(create)));
  } catch (...) {
    dlclose(library);
    throw;
  }
}

PlugInBundle::PlugInBundle(std::filesystem::path path, std::string identifier, void* library,
                           AudioServerPlugInDriverRef driver)
    : path_(std::move(path)), identifier_(std::move(identifier)), library_(library), driver_(driver) {}

PlugInBundle::~PlugInBundle() {
  (*driver_)->Release(driver_);
  dlclose(library_);
}

}  // namespace valtric::platform::audio_server
