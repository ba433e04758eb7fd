// The client half of SRP-6a, as the phone runs it in pair-setup.
#pragma once

#include <openssl/bn.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "remote_pairing/srp.hpp"

namespace pelorus::remote_pairing::testing {

class SrpClient {
 public:
  SrpClient(const srp::Params& params, std::string_view user, std::string_view password, srp::ByteView private_a)
      : params_(params), user_(user), password_(password), a_(private_a.begin(), private_a.end()) {
    Ctx ctx(BN_CTX_new());
    Bn big_a(BN_new());
    BN_mod_exp(big_a.get(), generator().get(), bn(a_).get(), prime().get(), ctx.get());
    public_a_ = bytes(big_a.get());
  }

  const srp::Bytes& public_key() const { return public_a_; }

  // S = (B - k*g^x)^(a + u*x) mod N, K = H(S), then M1.
  void process_server(srp::ByteView salt, srp::ByteView server_b) {
    Ctx ctx(BN_CTX_new());
    Bn n = prime();
    Bn b = bn(server_b);
    Bn k = bn(srp::compute_k(params_));
    Bn x = bn(srp::compute_x(params_, user_, password_, salt));
    u_ = srp::hash(params_.hash, {public_a_, bytes(b.get())});
    Bn u = bn(u_);
    Bn gx(BN_new()), kgx(BN_new()), base(BN_new()), ux(BN_new()), exp(BN_new()), s(BN_new());
    BN_mod_exp(gx.get(), generator().get(), x.get(), n.get(), ctx.get());
    BN_mod_mul(kgx.get(), k.get(), gx.get(), n.get(), ctx.get());
    BN_mod_sub(base.get(), b.get(), kgx.get(), n.get(), ctx.get());
    BN_mul(ux.get(), u.get(), x.get(), ctx.get());
    BN_add(exp.get(), bn(a_).get(), ux.get());
    BN_mod_exp(s.get(), base.get(), exp.get(), n.get(), ctx.get());
    premaster_ = bytes(s.get());
    key_ = srp::hash(params_.hash, {premaster_});
    proof_ = srp::client_proof(params_, user_, salt, public_a_, bytes(b.get()), key_);
  }

  const srp::Bytes& premaster_secret() const { return premaster_; }
  const srp::Bytes& session_key() const { return key_; }
  const srp::Bytes& proof() const { return proof_; }
  bool verify_server_proof(srp::ByteView m2) const {
    srp::Bytes expected = srp::server_proof(params_, public_a_, proof_, key_);
    return srp::Bytes(m2.begin(), m2.end()) == expected;
  }

 private:
  struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
  };
  struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  };
  using Bn = std::unique_ptr<BIGNUM, BnFree>;
  using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

  static Bn bn(srp::ByteView b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }
  static srp::Bytes bytes(const BIGNUM* b) {
    srp::Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, out.data());
    return out;
  }
  Bn prime() const {
    BIGNUM* raw = nullptr;
    BN_hex2bn(&raw, std::string(params_.group->prime_hex).c_str());
    return Bn(raw);
  }
  Bn generator() const {
    Bn g(BN_new());
    BN_set_word(g.get(), params_.group->generator);
    return g;
  }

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
