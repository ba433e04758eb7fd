/*
 * Finds the companion program beside the running executable and replaces this process with it,
 * passing the arguments on; a failure is thrown when that does not succeed.
 */
#include "entry/companion_handover.hpp"

#include <string>
#include <vector>

#include <unistd.h>

#include "base/failure.hpp"
#include "base/process.hpp"

namespace valtric::entry {

std::filesystem::path CompanionHandover::location() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / program;
}

void CompanionHandover::launch() {
  const std::string path = location().string();
  std::vector<std::string> words{path};
  for (const auto& argument : base::arguments()) words.push_back(argument);
  std::vector<char*> argv;
  // These pointers lead into `words`, which must not change before execv.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  throw base::Failure(std::string(couldNotStart) + ". " + std::string(companionMissing));
}

}  // namespace valtric::entry
