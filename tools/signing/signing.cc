#include "tools/signing/signing.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/minisign_files.h"

namespace tolvey {
namespace {

// The unencrypted secret-key record of minisign: algorithm, key-derivation
// algorithm ("\0\0": none), checksum algorithm ("B2"), salt, ops and memory
// limits (unused), key id, Ed25519 secret key, BLAKE2b-256 checksum.
struct SecretKey {
  std::uint8_t sig_alg[2];
  std::uint8_t kdf_alg[2];
  std::uint8_t chk_alg[2];
  std::uint8_t kdf_salt[32];
  std::uint8_t kdf_opslimit[8];
  std::uint8_t kdf_memlimit[8];
  std::uint8_t key_id[8];
  std::uint8_t sk[64];
  std::uint8_t chk[32];
};
static_assert(sizeof(SecretKey) == 158);

void checksum(const SecretKey& s, std::uint8_t out[32]) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, 32);
  crypto_generichash_update(&st, s.sig_alg, sizeof s.sig_alg);
  crypto_generichash_update(&st, s.key_id, sizeof s.key_id);
  crypto_generichash_update(&st, s.sk, sizeof s.sk);
  crypto_generichash_final(&st, out, 32);
}

std::string key_id_hex(const std::uint8_t id[8]) {
  // minisign prints the id as a little-endian 64-bit number, in upper-case
  // hexadecimal without leading zeros.
  std::uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | id[i];
  char text[17];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(n));
  return text;
}

std::span<const std::uint8_t> span_of(const void* p, std::size_t n) {
  return {static_cast<const std::uint8_t*>(p), n};
}

}  // namespace

MinisignKeyFiles generate_minisign_keys() {
  if (sodium_init() < 0) std::abort();
  SecretKey s{};
  std::memcpy(s.sig_alg, "Ed", 2);
  std::memcpy(s.chk_alg, "B2", 2);
  randombytes_buf(s.key_id, sizeof s.key_id);
  std::uint8_t pk[32];
  crypto_sign_keypair(pk, s.sk);
  checksum(s, s.chk);

  std::uint8_t pub[42];
  std::memcpy(pub, "Ed", 2);
  std::memcpy(pub + 2, s.key_id, 8);
  std::memcpy(pub + 10, pk, 32);
  MinisignKeyFiles files;
  files.public_file = "untrusted comment: minisign public key " + key_id_hex(s.key_id) + "\n" +
                      encode_base64(span_of(pub, sizeof pub)) + "\n";
  files.secret_file = "untrusted comment: minisign secret key " + key_id_hex(s.key_id) + "\n" +
                      encode_base64(span_of(&s, sizeof s)) + "\n";
  sodium_memzero(&s, sizeof s);
  return files;
}

Result<std::string> sign_minisign(std::span<const std::uint8_t> data,
                                  std::string_view secret_file, bool prehashed,
                                  std::string_view trusted_comment) {
  if (sodium_init() < 0) std::abort();
  if (trusted_comment.find_first_of("\r\n") != std::string_view::npos)
    return fail("A trusted comment is one line.");
  std::size_t nl = secret_file.find('\n');
  if (secret_file.substr(0, 19) != "untrusted comment: " || nl == std::string_view::npos)
    return fail("The secret key file does not read.");
  std::string_view line = secret_file.substr(nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string raw;
  if (!decode_base64_strict(line, raw) || raw.size() != sizeof(SecretKey))
    return fail("The secret key file does not read.");
  SecretKey s;
  std::memcpy(&s, raw.data(), sizeof s);
  sodium_memzero(raw.data(), raw.size());
  std::uint8_t chk[32], none[32] = {};
  checksum(s, chk);
  // minisign leaves the checksum of an unencrypted key zero; ours carry it.
  if (std::memcmp(s.sig_alg, "Ed", 2) != 0 || s.kdf_alg[0] != 0 || s.kdf_alg[1] != 0 ||
      (std::memcmp(chk, s.chk, 32) != 0 && std::memcmp(none, s.chk, 32) != 0)) {
    sodium_memzero(&s, sizeof s);
    return fail("The secret key is encrypted or damaged; only unencrypted keys sign here.");
  }

  std::uint8_t sig[74];
  std::memcpy(sig, prehashed ? "ED" : "Ed", 2);
  std::memcpy(sig + 2, s.key_id, 8);
  if (prehashed) {
    std::uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    crypto_sign_detached(sig + 10, nullptr, hash, sizeof hash, s.sk);
  } else {
    crypto_sign_detached(sig + 10, nullptr, data.data(), data.size(), s.sk);
  }
  std::vector<std::uint8_t> global_input(sig + 10, sig + 74);
  global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
  std::uint8_t global[64];
  crypto_sign_detached(global, nullptr, global_input.data(), global_input.size(), s.sk);
  sodium_memzero(&s, sizeof s);

  return "untrusted comment: signature from minisign secret key\n" +
         encode_base64(span_of(sig, sizeof sig)) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + encode_base64(span_of(global, sizeof global)) +
         "\n";
}

}  // namespace tolvey
