/*
 * Checks which error variants report a lower-level error through source(), and what sub_code()
 * gives for each. One table pairs errors built through the public factories and constructors with
 * the expected results, and a single loop compares both accessors. A stub protocol error with
 * distinct strings shows whether a wrapping variant reports the wrapped error itself, that error's
 * own source, or nothing.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/pelorus_error.hpp"

namespace pelorus {
namespace {

using Kind = PelorusError::Kind;

// A module error as the protocol modules define them.
class Wrapped final : public ProtocolError {
 public:
  std::string display() const override { return "inner"; }
  std::string debug() const override { return "Inner"; }
  // Differs from display() and debug(), so the table can tell Dvt, which passes this pair on, from
  // Afc, which reports "inner"/"Inner".
  std::optional<ErrorSource> source() const override { return ErrorSource{"lowest", "Lowest"}; }
  std::uint32_t sub_code() const override { return 6; }
};

TEST(ErrorSource, WhichVariantsCarryALowerError) {
  const auto wrapped = std::make_shared<const Wrapped>();
  struct Case {
    PelorusError error;
    std::optional<ErrorSource> source;
    std::uint32_t sub_code;
  };
  // Sub codes count from 1 in enum order: PacketTooShort gives 1 and HeartbeatError::Timeout gives
  // 2. CoreDevice and Usbmuxd report no source even though the stub has one, yet still pass on its
  // 6.
  const Case cases[] = {
      {PelorusError::socket(std::make_error_code(std::errc::connection_reset)),
       ErrorSource{std::make_error_code(std::errc::connection_reset).message(),
                   debug_io_error(std::make_error_code(std::errc::connection_reset))},
       0},
      {PelorusError::plist("bad plist"), ErrorSource{"bad plist", "\"bad plist\""}, 0},
      {PelorusError(Kind::Json, "bad json"), ErrorSource{"bad json", "\"bad json\""}, 0},
      {PelorusError(Kind::AddrParseError, "invalid socket address"),
       ErrorSource{"invalid socket address", "\"invalid socket address\""}, 0},
      {PelorusError::unexpected_response("odd"), std::nullopt, 0},
      {PelorusError(Kind::NoEstablishedConnection), std::nullopt, 0},
      {PelorusError::heartbeat(HeartbeatError::Timeout), std::nullopt, 2},
      {PelorusError::cd_tunnel(CdTunnelError::PacketTooShort), std::nullopt, 1},
      {PelorusError::wrap(Kind::Dvt, wrapped), ErrorSource{"lowest", "Lowest"}, 6},
      {PelorusError::wrap(Kind::RemotePairing, wrapped), ErrorSource{"lowest", "Lowest"}, 6},
      {PelorusError::wrap(Kind::InstallationProxy, wrapped), ErrorSource{"lowest", "Lowest"}, 6},
      {PelorusError::wrap(Kind::Afc, wrapped), ErrorSource{"inner", "Inner"}, 6},
      {PelorusError::wrap(Kind::CoreDevice, wrapped), std::nullopt, 6},
      {PelorusError::wrap(Kind::Usbmuxd, wrapped), std::nullopt, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.source(), c.source) << c.error.debug();
    EXPECT_EQ(c.error.sub_code(), c.sub_code) << c.error.debug();
  }
}

}  // namespace
}  // namespace pelorus
