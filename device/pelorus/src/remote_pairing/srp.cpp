/*
 * Computes the server side of an SRP exchange, with numbers passed between functions as big-endian
 * bytes and turned into OpenSSL big numbers for the arithmetic. The Server constructor derives B
 * from the verifier and the private b. process_client_public then turns the client's A into S, K
 * and the expected M1, verify_client_proof compares the client's proof with it, and server_proof
 * gives M2 once that has succeeded. The calls need that order, and the state they share lives in
 * the Server's members. OpenSSL failures surface as exceptions, while unacceptable client input
 * gives false.
 */
#include "remote_pairing/srp.hpp"

#include <openssl/bn.h>

#include <memory>
#include <string>

#include "core/pelorus_error.hpp"

namespace pelorus::remote_pairing::srp {
namespace {

constexpr const char* kPrime1024 =
    "EEAF0AB9ADB38DD69C33F80AFA8FC5E86072618775FF3C0B9EA2314C9C256576"
    "D674DF7496EA81D3383B4813D692C6E0E0D5D8E250B98BE48E495C1D6089DAD1"
    "5DC7D7B46154D6B6CE8EF4AD69B15D4982559B297BCF1885C529F566660E57EC"
    "68EDBC3C05726CC02FD4CBF4976EAA9AFD5138FE8376435B9FC61D2FC0EB06E3";

constexpr const char* kPrime3072 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF05"
    "98DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB"
    "9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF695581718"
    "3995497CEA956AE515D2261898FA051015728E5A8AAAC42DAD33170D04507A33"
    "A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864"
    "D87602733EC86A64521F2B18177B200CBBE117577A615D6C770988C0BAD946E2"
    "08E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF";

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct CtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

[[noreturn]] void fail(const char* what) {
  throw PelorusError::internal_error(std::string("SRP arithmetic failed: ") + what);
}

Bn make_bn() {
  Bn bn(BN_new());
  if (!bn) fail("allocation");
  return bn;
}

Ctx make_ctx() {
  Ctx ctx(BN_CTX_secure_new());
  if (!ctx) fail("context");
  return ctx;
}

Bn from_bytes(ByteView bytes) {
  Bn bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!bn) fail("bin2bn");
  // With this flag on the exponent, BN_mod_exp takes its constant-time path, which matters for x
  // and b.
  BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

Bytes to_bytes(const BIGNUM* bn) {
  // BN_num_bytes counts no leading zeros, so 5 becomes one byte and zero becomes an empty buffer.
  // Callers that need a fixed width go through pad.
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return out;
}

Bn prime(const Params& params) {
  BIGNUM* raw = nullptr;
  // BN_hex2bn needs a terminated string, which a string_view does not promise. It allocates the
  // number itself because raw starts as null.
  std::string hex(params.group->prime_hex);
  if (BN_hex2bn(&raw, hex.c_str()) == 0) fail("prime");
  return Bn(raw);
}

Bn generator(const Params& params) {
  Bn g = make_bn();
  if (BN_set_word(g.get(), params.group->generator) != 1) fail("generator");
  return g;
}

ByteView view_of(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

const Group kGroup1024{kPrime1024, 2};
const Group kGroup3072{kPrime3072, 5};

// Overwrites a secret and empties the buffer.
void wipe(Bytes& bytes) {
  // Overwriting comes before clear, while the buffer still reports its full size.
  crypto::wipe(bytes);
  bytes.clear();
}

}  // namespace

const Group& group_1024() { return kGroup1024; }
const Group& group_3072() { return kGroup3072; }

Params pair_setup_params() { return Params{&kGroup3072, Hash::Sha512}; }

// Two hex digits make a byte: 768 digits give 384 for the larger group, and 256 give 128 for the
// smaller.
std::size_t prime_length(const Params& params) { return params.group->prime_hex.size() / 2; }

Bytes hash(Hash h, std::initializer_list<ByteView> parts) {
  crypto::Hasher hasher(h);
  for (ByteView part : parts) hasher.update(part);
  return hasher.finish();
}

std::optional<Bytes> pad(const Params& params, ByteView number) {
  std::size_t width = prime_length(params);
  if (number.size() > width) return std::nullopt;
  // The length test above keeps this unsigned subtraction from wrapping. In the 1024-bit group, g
  // = 2 becomes 127 zeros and a 2.
  Bytes out(width - number.size(), 0);
  out.insert(out.end(), number.begin(), number.end());
  return out;
}

Bytes compute_k(const Params& params) {
  Bytes n = to_bytes(prime(params).get());
  Bytes g = to_bytes(generator(params).get());
  // Dereferencing pad's result needs no test, as g is a single byte and always fits. N needs no
  // padding because its top byte is not zero.
  return hash(params.hash, {n, *pad(params, g)});
}

Bytes compute_x(const Params& params, std::string_view user, std::string_view password, ByteView salt) {
  Bytes inner = hash(params.hash, {view_of(user), view_of(":"), view_of(password)});
  Bytes x = hash(params.hash, {salt, inner});
  wipe(inner);
  return x;
}

Bytes compute_verifier(const Params& params, std::string_view user, std::string_view password, ByteView salt) {
  Ctx ctx = make_ctx();
  Bytes x_bytes = compute_x(params, user, password, salt);
  Bn x = from_bytes(x_bytes);
  wipe(x_bytes);
  Bn v = make_bn();
  // The temporaries from generator and prime live until the end of the full expression, so their
  // raw pointers stay valid through the call.
  if (BN_mod_exp(v.get(), generator(params).get(), x.get(), prime(params).get(), ctx.get()) != 1) fail("verifier");
  return to_bytes(v.get());
}

Server::Server(const Params& params, ByteView verifier, ByteView private_b)
    : params_(params), verifier_(verifier.begin(), verifier.end()), private_b_(private_b.begin(), private_b.end()) {
  Ctx ctx = make_ctx();
  Bn n = prime(params_);
  Bn k = from_bytes(compute_k(params_));
  Bn v = from_bytes(verifier_);
  Bn b = from_bytes(private_b_);
  Bn kv = make_bn();
  Bn gb = make_bn();
  Bn big_b = make_bn();
  // The steps are k*v, g^b and their sum, each mod N. With toy values N = 23, g = 5, k = 3, v = 4
  // and b = 6 they give 12, 8 and B = 20.
  if (BN_mod_mul(kv.get(), k.get(), v.get(), n.get(), ctx.get()) != 1 ||
      BN_mod_exp(gb.get(), generator(params_).get(), b.get(), n.get(), ctx.get()) != 1 ||
      BN_mod_add(big_b.get(), kv.get(), gb.get(), n.get(), ctx.get()) != 1) {
    fail("server public value");
  }
  public_b_ = to_bytes(big_b.get());
}

Server::~Server() {
  // The members left out, B, A and u, are public: A and B are exchanged openly and u is a hash of
  // the two.
  wipe(verifier_);
  wipe(private_b_);
  wipe(premaster_);
  wipe(session_key_);
  wipe(expected_m1_);
}

bool Server::process_client_public(ByteView client_a, std::string_view user, ByteView salt) {
  if (client_a.size() > prime_length(params_)) return false;
  Ctx ctx = make_ctx();
  Bn n = prime(params_);
  Bn a = from_bytes(client_a);
  Bn a_mod_n = make_bn();
  if (BN_nnmod(a_mod_n.get(), a.get(), n.get(), ctx.get()) != 1) fail("A mod N");
  // If A were a multiple of N, S would be zero whatever the verifier is. An empty A converts to
  // zero and is refused here too. No member has changed yet, so a refusal leaves the state as it
  // was.
  if (BN_is_zero(a_mod_n.get())) return false;

  // Re-encoding drops leading zeros, as the hashes for u and M2 require. It uses A as received,
  // not the value reduced mod N.
  client_a_ = to_bytes(a.get());
  u_ = hash(params_.hash, {client_a_, public_b_});
  Bn u = from_bytes(u_);
  Bn v = from_bytes(verifier_);
  Bn b = from_bytes(private_b_);
  Bn vu = make_bn();
  Bn base = make_bn();
  Bn s = make_bn();
  if (BN_mod_exp(vu.get(), v.get(), u.get(), n.get(), ctx.get()) != 1 ||
      BN_mod_mul(base.get(), a_mod_n.get(), vu.get(), n.get(), ctx.get()) != 1 ||
      BN_mod_exp(s.get(), base.get(), b.get(), n.get(), ctx.get()) != 1) {
    fail("premaster secret");
  }
  // Each old secret is overwritten before its member is assigned again, since assignment alone
  // would not clear the previous contents.
  wipe(premaster_);
  premaster_ = to_bytes(s.get());
  wipe(session_key_);
  session_key_ = hash(params_.hash, {premaster_});
  wipe(expected_m1_);
  expected_m1_ = client_proof(params_, user, salt, client_a_, public_b_, session_key_);
  // A success recorded for an earlier A must not release M2 for this one.
  proof_verified_ = false;
  return true;
}

bool Server::verify_client_proof(ByteView proof) {
  // Before process_client_public succeeds the expected proof is empty, and without the first test
  // an empty proof would pass the length comparison.
  if (expected_m1_.empty() || proof.size() != expected_m1_.size()) return false;
  proof_verified_ = crypto::constant_time_equal(proof, expected_m1_);
  return proof_verified_;
}

Bytes Server::server_proof() const {
  if (!proof_verified_) return {};
  // The srp:: prefix is needed because the member function of the same name hides the free one.
  // After verification, expected_m1_ equals the client's proof.
  return srp::server_proof(params_, client_a_, expected_m1_, session_key_);
}

Bytes client_proof(const Params& params, std::string_view user, ByteView salt, ByteView a, ByteView b,
                   ByteView session_key) {
  Bytes hn = hash(params.hash, {to_bytes(prime(params).get())});
  Bytes hg = hash(params.hash, {to_bytes(generator(params).get())});
  // Both digests come from the same hash, so their lengths match. Here g is hashed as one byte,
  // unlike the padded g in compute_k.
  for (std::size_t i = 0; i < hn.size(); ++i) hn[i] ^= hg[i];
  Bytes hu = hash(params.hash, {view_of(user)});
  std::optional<Bytes> pa = pad(params, a);
  std::optional<Bytes> pb = pad(params, b);
  if (!pa || !pb) fail("public value longer than N");
  return hash(params.hash, {hn, hu, salt, *pa, *pb, session_key});
}

Bytes server_proof(const Params& params, ByteView a, ByteView m1, ByteView session_key) {
  return hash(params.hash, {a, m1, session_key});
}

}  // namespace pelorus::remote_pairing::srp
