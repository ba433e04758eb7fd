// The companion program: the whole program with the companion app's windows, started by
// valtric-mac-cli for its companion mode and for "iphone serve" (whose viewer is a window), so
// that Qt never loads on the command line's road.
#include <string_view>

#include "base/console_writes.hpp"
#include "companion/app/companion_launch.hpp"
#include "companion/app/serve_windows.hpp"
#include "entry/entry.hpp"
#include "phone/words/phone_cli.hpp"

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    valtric::base::printLine(valtric::companion::app::help);
    return 0;
  }
  valtric::companion::app::serveWithWindows();
  return valtric::entry::main(argc, argv, valtric::phone::words::PhoneCLI::main, valtric::companion::app::launch);
}
