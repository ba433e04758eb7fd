#include "platform/child_program.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

namespace valtric::platform {
namespace {

// The prompt written to a child that has already ended is dropped without ending this process.
TEST(ChildProgramFeed, AGoneChildDoesNotRaiseSigpipe) {
  auto child = ChildProgram::start("/bin/true", {}, true);
  ASSERT_TRUE(child);
  auto pid = child->pid();
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);  // gone, not yet reaped
  child->feed(std::string(1 << 17, 'x'));
  EXPECT_EQ(child->collect(1024).status, 0);
}

}  // namespace
}  // namespace valtric::platform
