// Random and mutated peer input through every decoder: each input ends in a
// value or the decoder's own error, never anything else.
#include <gtest/gtest.h>

#include <random>

#include "core/pelorus_error.hpp"
#include "remote_pairing/json_payload.hpp"
#include "remote_pairing/opack.hpp"
#include "remote_pairing/peer_device.hpp"
#include "remote_pairing/tlv.hpp"

namespace pelorus::remote_pairing {
namespace {

// Mixes data, strings, a real, a four-byte integer, a boolean and a nested array, so that
// mutations reach many decoder branches.
Bytes valid_opack() {
  plist::Dictionary info;
  info.insert("altIRK", Bytes(16, 1));
  info.insert("accountID", "account");
  info.insert("model", "iPhone");
  info.insert("name", "name");
  info.insert("remotepairing_udid", "udid");
  info.insert("list", plist::Array{plist::Value(1.25), plist::Value(300), plist::Value("account"), plist::Value(true)});
  return opack::plist_to_opack(plist::Value(info));
}

template <class F>
void expect_only(F&& decode, std::mt19937& rng, const Bytes& seed) {
  // Even rounds feed 0 to 63 random bytes; odd rounds damage the valid seed, which can get deeper
  // into a decoder than noise. An exception that `decode` does not catch escapes and fails the
  // test.
  for (int round = 0; round < 4000; ++round) {
    Bytes input = seed;
    if (round % 2 == 0) {
      input.resize(rng() % 64);
      for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    } else {
      for (int flips = 1 + rng() % 4; flips > 0 && !input.empty(); --flips)
        input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
      // The + 1 lets the full length come up and keeps the modulus above zero for an empty input.
      if (rng() % 3 == 0) input.resize(rng() % (input.size() + 1));
    }
    decode(input);
  }
}

TEST(MalformedInput, OpackDecoderOnlyReportsOpackErrors) {
  // A fixed seed makes each run repeat the same inputs.
  std::mt19937 rng(7);
  expect_only(
      [](const Bytes& in) {
        try {
          opack::opack_to_plist(in);
        } catch (const opack::OpackError&) {
        }
      },
      rng, valid_opack());
}

TEST(MalformedInput, TlvAndPeerDeviceOnlyReportPelorusErrors) {
  std::mt19937 rng(11);
  // With a valid OPACK payload inside an Info entry, damage can hit either the TLV framing or the
  // payload.
  std::vector<tlv::TLV8Entry> entries{{valid_opack(), tlv::PairingDataComponentType::Info}};
  expect_only(
      [](const Bytes& in) {
        try {
          parse_peer_device_from_tlv(tlv::deserialize_tlv8(in));
        } catch (const PelorusError&) {
        }
      },
      rng, tlv::serialize_tlv8(entries));
}

TEST(MalformedInput, JsonPayloadsOnlyReportPelorusErrors) {
  std::mt19937 rng(13);
  std::string seed =
      R"({"message":{"plain":{"_0":{"event":{"_0":{"pairingData":{"_0":{"data":"BgEB","kind":"k"}}}}}}},"n":[1,-2,3.5,true]})";
  expect_only(
      [](const Bytes& in) {
        try {
          from_json(parse_json(as_text(in)));
        } catch (const PelorusError& e) {
          // The exception type is not enough here: the error must also carry the Json kind.
          EXPECT_EQ(e.kind(), PelorusError::Kind::Json);
        }
      },
      rng, to_bytes(seed));
}

}  // namespace
}  // namespace pelorus::remote_pairing
