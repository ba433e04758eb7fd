#pragma once

namespace valtric::cli {

// The process entry: chooses the mode and reports the failure that ends the run.
int main(int argc, char** argv);

}  // namespace valtric::cli
