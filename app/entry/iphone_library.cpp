#include "entry/iphone_library.hpp"

#include <dlfcn.h>

namespace valtric::entry {

namespace {

constexpr const char* cannotLoad = "The iPhone commands cannot be loaded: ";

std::string loaderError() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

}  // namespace

std::filesystem::path IphoneLibrary::location() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / file;
}

std::variant<IphoneLibrary::Entry, std::string> IphoneLibrary::load(const std::filesystem::path& path) {
  // Everything bound now: a missing symbol is this failure, never a crash half-way through a word.
  // Kept loaded for the rest of the process: the words leave threads and handlers behind.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return cannotLoad + loaderError();
  void* entry = ::dlsym(library, entryName);
  if (!entry) {
    std::string why = cannotLoad + loaderError();
    ::dlclose(library);
    return why;
  }
  return reinterpret_cast<Entry>(entry);
}

}  // namespace valtric::entry
