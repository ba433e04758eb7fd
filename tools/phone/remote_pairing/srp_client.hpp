// The client half of SRP-6a, as the phone runs it in pair-setup.
#pragma once

#include <openssl/bn.h>

#include <memory>
#include <string>
#include <string_view>

#include "remote_pairing/srp.hpp"

namespace tools::phone::remote_pairing {

// One instance serves one exchange: public_key is ready after construction, while the secret, key
// and proof stay empty until process_server fills them. Calling process_server again overwrites
// them but keeps the same private value.
class SrpClient {
 public:
  SrpClient(const pelorus::remote_pairing::srp::Params& params, std::string_view user, std::string_view password,
            pelorus::ByteView private_a);

  const pelorus::Bytes& public_key() const { return public_a_; }

  // S = (B - k*g^x)^(a + u*x) mod N, K = H(S), then M1.
  void process_server(pelorus::ByteView salt, pelorus::ByteView server_b);

  const pelorus::Bytes& premaster_secret() const { return premaster_; }
  const pelorus::Bytes& session_key() const { return key_; }
  const pelorus::Bytes& proof() const { return proof_; }
  bool verify_server_proof(pelorus::ByteView m2) const;

 private:
  // BN_clear_free wipes the number before releasing it, since these hold the private exponent and
  // shared secret.
  struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
  };
  struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  };
  using Bn = std::unique_ptr<BIGNUM, BnFree>;
  using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

  static Bn bn(pelorus::ByteView b);
  static pelorus::Bytes bytes(const BIGNUM* b);
  Bn prime() const;
  Bn generator() const;

  pelorus::remote_pairing::srp::Params params_;
  std::string user_;
  std::string password_;
  // Private exponent as big-endian bytes, copied so the caller's buffer need not outlive the
  // constructor.
  pelorus::Bytes a_;
  pelorus::Bytes public_a_;
  pelorus::Bytes u_;
  pelorus::Bytes premaster_;
  pelorus::Bytes key_;
  // Client proof; it is also an input to the server proof expected in reply.
  pelorus::Bytes proof_;
};

}  // namespace tools::phone::remote_pairing
