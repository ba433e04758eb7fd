// The entry of the library that carries the "iphone" words: the whole program, run with them.
// The library keeps its own copy of the command line's state; the program that loads it hands
// over before touching its own.
#include "entry/entry.hpp"
#include "phone/words/phone_cli.hpp"

extern "C" __attribute__((visibility("default"))) int valtric_iphone_main(int argc, char** argv) {
  return valtric::entry::main(argc, argv, valtric::phone::words::PhoneCLI::main);
}
