// The library that carries the "iphone" words, beside this program. It is loaded only when those
// words run, so that every other command starts without the phone half (video decoding, the
// device library, service discovery, the secret store) and the dynamic loading it costs.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace valtric::entry {

struct IphoneLibrary {
  // The library's file name, in the folder of this program.
  static constexpr const char* file = "valtric-iphone.so";
  // Its entry: the whole program run with the "iphone" words, taking the process arguments.
  static constexpr const char* entryName = "valtric_iphone_main";
  using Entry = int (*)(int argc, char** argv);

  // Where the library is looked for.
  static std::filesystem::path location();
  // The entry of the library at `path`, or the failure text saying why it cannot be had.
  static std::variant<Entry, std::string> load(const std::filesystem::path& path = location());
};

}  // namespace valtric::entry
