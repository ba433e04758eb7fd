// The client half of SRP-6a, as the phone runs it in pair-setup.
#pragma once

#include <openssl/bn.h>

#include <memory>
#include <string>
#include <string_view>

#include "remote_pairing/srp.hpp"

namespace pelorus::remote_pairing::testing {

class SrpClient {
 public:
  SrpClient(const srp::Params& params, std::string_view user, std::string_view password, srp::ByteView private_a);

  const srp::Bytes& public_key() const { return public_a_; }

  // S = (B - k*g^x)^(a + u*x) mod N, K = H(S), then M1.
  void process_server(srp::ByteView salt, srp::ByteView server_b);

  const srp::Bytes& premaster_secret() const { return premaster_; }
  const srp::Bytes& session_key() const { return key_; }
  const srp::Bytes& proof() const { return proof_; }
  bool verify_server_proof(srp::ByteView m2) const;

 private:
  struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
  };
  struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  };
  using Bn = std::unique_ptr<BIGNUM, BnFree>;
  using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

  static Bn bn(srp::ByteView b);
  static srp::Bytes bytes(const BIGNUM* b);
  Bn prime() const;
  Bn generator() const;

  srp::Params params_;
  std::string user_;
  std::string password_;
  srp::Bytes a_;
  srp::Bytes public_a_;
  srp::Bytes u_;
  srp::Bytes premaster_;
  srp::Bytes key_;
  srp::Bytes proof_;
};

}  // namespace pelorus::remote_pairing::testing
