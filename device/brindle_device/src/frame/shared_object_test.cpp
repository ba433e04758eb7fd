// The shared object exports the C interface of the header and nothing else.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/pelorus/command_output.hpp"

namespace {

using pelorus::testing::command_output;

// The functions the header declares.
std::set<std::string> declared() {
  std::ifstream header(VALTRIC_SOURCE_DIR "/device/brindle_device/include/brindle_device.h");
  std::stringstream text;
  text << header.rdbuf();
  const std::string all = text.str();
  std::set<std::string> names;
  const std::regex declaration(R"(\b((?:br|val_watch)_[a-z_]+)\()");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), declaration); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

TEST(SharedObject, ExportsExactlyTheFunctionsOfTheHeader) {
  const std::string listing = command_output("nm -D --defined-only " BRINDLE_SHARED_OBJECT);
  std::set<std::string> exported;
  std::istringstream lines(listing);
  std::string address, kind, name;
  while (lines >> address >> kind >> name) exported.insert(name);
  const std::set<std::string> wanted = declared();
  EXPECT_EQ(wanted.size(), 37u);
  EXPECT_EQ(exported, wanted);
}

TEST(SharedObject, NeedsNoOtherSymbolOfOursToLoad) {
  // Every undefined symbol is the system's or a dependency's: none of ours is left for a caller.
  const std::string undefined = command_output("nm -D --undefined-only " BRINDLE_SHARED_OBJECT);
  for (const char* ours : {"pelorus", "brindle_device"}) EXPECT_EQ(undefined.find(ours), std::string::npos) << ours;
}

}  // namespace
