// The program. The "iphone" words run from their own library, loaded only for them; every other
// command runs here without it. When the library cannot be loaded, those words fail with the reason.
#include <string>

#include "base/failure.hpp"
#include "entry/entry.hpp"
#include "entry/iphone_library.hpp"

int main(int argc, char** argv) {
  using namespace valtric::entry;
  std::string unloadable;
  if (namesIphone(argc, argv)) {
    auto loaded = IphoneLibrary::load();
    if (auto* entry = std::get_if<IphoneLibrary::Entry>(&loaded)) return (*entry)(argc, argv);
    unloadable = std::get<std::string>(loaded);
  }
  return valtric::entry::main(
      argc, argv, [unloadable](const std::vector<std::string>&) { throw valtric::base::Failure(unloadable); });
}
