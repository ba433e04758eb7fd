#include "cli/entry.hpp"

int main(int argc, char** argv) { return valtric::cli::main(argc, argv); }
