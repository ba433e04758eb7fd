#include "cli/entry.hpp"
#include "phone/phone_cli.hpp"

int main(int argc, char** argv) { return valtric::cli::main(argc, argv, valtric::phone::PhoneCLI::main); }
