// The tunnel's inside compiles before the system's socket headers as after them: lwIP's TCP_MSS
// and glibc's share a name.
#include "tunnel/tunnel_core.hpp"
// clang-format off
#include <netinet/tcp.h>
#include <asio/ip/tcp.hpp>
// clang-format on

#include <gtest/gtest.h>

namespace pelorus::tunnel {
namespace {

static_assert(TCP_MSS == lwip::kBuiltTcpMss, "glibc's TCP_MSS replaced lwIP's");

TEST(TunnelIncludeOrder, LwipsSegmentSizeSurvivesTheSocketHeaders) { EXPECT_EQ(TCP_MSS, lwip::kBuiltTcpMss); }

}  // namespace
}  // namespace pelorus::tunnel
