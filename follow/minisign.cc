#include "follow/minisign.h"

#include <sodium.h>

#include <utility>
#include <vector>

namespace tolvey {
namespace {

constexpr const char* kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
constexpr const char* kOtherKey =
    "The signature was created with a different key than the one provided";
constexpr const char* kVerifyFailed = "The signature verification failed";

// Idempotent and thread-safe; without it nothing verifies.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Status verify_minisign(std::span<const std::uint8_t> data, const MinisignSignature& sig,
                       const MinisignPublicKey& key, MinisignAlgorithms accepted) {
  if (!sodium_ready()) return fail(kVerifyFailed);
  if (!(sig.prehashed ? accepted.prehashed : accepted.legacy)) return fail(kUnsupportedAlgorithm);
  if (sig.key_id != key.key_id) return fail(kOtherKey);
  int verified;
  if (sig.prehashed) {
    std::uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(),
                                           key.key.data());
  }
  if (verified != 0) return fail(kVerifyFailed);
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return fail(kVerifyFailed);
  return {};
}

Status check_signature(std::span<const std::uint8_t> data, std::string_view signature_text,
                       std::string_view key_text, MinisignAlgorithms accepted) {
  auto key = read_update_key(key_text);
  if (!key) return std::move(key).take_error();
  auto sig_file = decode_key_text(signature_text);
  if (!sig_file) return fail("the helper's signature is " + sig_file.error() + ".");
  auto sig = read_minisign_signature(*sig_file);
  if (!sig) return fail("the helper's signature does not read: " + sig.error());
  if (!verify_minisign(data, *sig, *key, accepted))
    return fail("its signature was not made with the app's update key, so it was not used.");
  return {};
}

}  // namespace tolvey
