// Stand-in for the companion app until it brings its own.
#pragma once

namespace valtric::cli {

struct Companion {
  // Prepares the process as the companion app would (SIGPIPE ignored,
  // file-creation mask 077, configuration folder 0700; a file error passes
  // through unchanged), then reports on standard error that the companion
  // app is not part of this build, as its start-failure alert would, and
  // returns.
  static void launch();
};

}  // namespace valtric::cli
