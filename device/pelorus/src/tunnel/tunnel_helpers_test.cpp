#include "tunnel/tunnel_helpers.hpp"

#include <gtest/gtest.h>

#include "core/streams.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus::tunnel {
namespace {

struct TunnelHelpers : testing::AsyncTest {};

TEST_F(TunnelHelpers, UnwrappingKeepsTheStreamAndDebugFormsNameTheFields) {
  auto [a, b] = make_pipe_pair(executor());
  ReadWrite* raw = a.get();
  const TunnelInfo info{"fd00::2", "ffff:ffff:ffff:ffff::", "fd00::1", 1280, 58783};
  ReadWritePtr inner = into_inner(CdTunnel{info, std::move(a)});
  EXPECT_EQ(inner.get(), raw);
  CoreDeviceProxy proxy{CdTunnel{info, std::move(b)}};
  EXPECT_EQ(debug(proxy),
            "CoreDeviceProxy { info: TunnelInfo { client_address: \"fd00::2\", netmask: \"ffff:ffff:ffff:ffff::\", "
            "server_address: \"fd00::1\", mtu: 1280, server_rsd_port: 58783 } }");
}

}  // namespace
}  // namespace pelorus::tunnel
