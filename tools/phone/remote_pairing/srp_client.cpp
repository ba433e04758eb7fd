/*
 * Runs the arithmetic of the SRP client over OpenSSL big numbers. Construction derives the public
 * value from the private one, process_server turns the server's salt and public value into the
 * shared secret, session key and client proof, and verify_server_proof checks the reply against
 * those stored results, so it must come last.
 */
#include "tools/phone/remote_pairing/srp_client.hpp"

namespace tools::phone::remote_pairing {

namespace srp = pelorus::remote_pairing::srp;

SrpClient::SrpClient(const srp::Params& params, std::string_view user, std::string_view password,
                     pelorus::ByteView private_a)
    : params_(params), user_(user), password_(password), a_(private_a.begin(), private_a.end()) {
  Ctx ctx(BN_CTX_new());
  Bn big_a(BN_new());
  BN_mod_exp(big_a.get(), generator().get(), bn(a_).get(), prime().get(), ctx.get());
  public_a_ = bytes(big_a.get());
}

void SrpClient::process_server(pelorus::ByteView salt, pelorus::ByteView server_b) {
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
  // The modular subtraction keeps the base in 0..N-1 even when k*g^x exceeds B: with N = 23, B = 5
  // and k*g^x = 9 it gives 19, not -4.
  BN_mod_sub(base.get(), b.get(), kgx.get(), n.get(), ctx.get());
  BN_mul(ux.get(), u.get(), x.get(), ctx.get());
  BN_add(exp.get(), bn(a_).get(), ux.get());
  BN_mod_exp(s.get(), base.get(), exp.get(), n.get(), ctx.get());
  premaster_ = bytes(s.get());
  key_ = srp::hash(params_.hash, {premaster_});
  proof_ = srp::client_proof(params_, user_, salt, public_a_, bytes(b.get()), key_);
}

bool SrpClient::verify_server_proof(pelorus::ByteView m2) const {
  pelorus::Bytes expected = srp::server_proof(params_, public_a_, proof_, key_);
  return pelorus::Bytes(m2.begin(), m2.end()) == expected;
}

SrpClient::Bn SrpClient::bn(pelorus::ByteView b) {
  return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// Gives the shortest big-endian form: leading zero bytes are dropped, and zero becomes an empty
// vector.
pelorus::Bytes SrpClient::bytes(const BIGNUM* b) {
  pelorus::Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  return out;
}

SrpClient::Bn SrpClient::prime() const {
  BIGNUM* raw = nullptr;
  // BN_hex2bn allocates the number because raw is null; the string copy supplies the terminating
  // NUL it needs.
  BN_hex2bn(&raw, std::string(params_.group->prime_hex).c_str());
  return Bn(raw);
}

SrpClient::Bn SrpClient::generator() const {
  Bn g(BN_new());
  BN_set_word(g.get(), params_.group->generator);
  return g;
}

}  // namespace tools::phone::remote_pairing
