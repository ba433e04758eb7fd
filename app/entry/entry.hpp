// The program's entry: the choice of mode from the arguments and the one report of a failure.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace valtric::entry {

// The work each mode hands off to; tests give their own.
struct Modes {
  std::function<void()> companion;                              // the Mac companion app
  std::function<void(const std::vector<std::string>&)> iphone;  // the words after "iphone"
  std::function<void()> task;                                   // the task command line
};

// The first argument that hands the rest to the phone side's command line.
inline constexpr std::string_view iphoneWord = "iphone";

// The process arguments `argv` start with the "iphone" words.
bool namesIphone(int argc, char** argv);

// The words after "iphone" as the phone side's command line takes them.
using IphoneWords = std::function<void(const std::vector<std::string>&)>;

// The program's own modes, with `iphone` for the "iphone" words (without one they fail) and
// `companion` for the companion app (without one it is handed to the companion program).
Modes defaultModes(IphoneWords iphone = {}, std::function<void()> companion = {});

// Chooses the mode from `arguments` and runs it; throws what it throws.
void run(const Modes& modes);

// Marks the run, runs it and reports the failure that ends it; returns the
// exit status.
int main(const Modes& modes);

// The process entry: records the arguments and runs the program's modes, the "iphone" words
// through `iphone`.
int main(int argc, char** argv, IphoneWords iphone, std::function<void()> companion = {});

}  // namespace valtric::entry
