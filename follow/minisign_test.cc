#include "follow/minisign.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "common/fileio.h"
#include "common/test_dir.h"
#include "tools/signing/signing.h"

namespace tolvey {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string b64(std::string_view s) { return encode_base64(bytes_of(s)); }

constexpr const char* kNotUsed =
    "its signature was not made with the app's update key, so it was not used.";

struct Signed {
  MinisignKeyFiles keys = generate_minisign_keys();
  std::string data = "the helper archive's bytes";
  std::string sig_file(bool prehashed = true, std::string comment = "file:helper.tar.gz") {
    return sign_minisign(bytes_of(data), keys.secret_file, prehashed, comment).value();
  }
};

// Replaces one base64 line of a file by the base64 of its bytes with one bit
// flipped at `byte`.
std::string flip_in_line(const std::string& file, int line, std::size_t byte) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(file.substr(start, nl - start));
  std::string raw;
  EXPECT_TRUE(decode_base64_strict(lines[line], raw));
  raw[byte] ^= 0x01;
  lines[line] = b64(raw);
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

TEST(Base64, StrictAndCanonical) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"", true, ""},           {"QQ==", true, "A"},  {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},    {"QQ", false, ""},    {"QQ=", false, ""},
      {"QR==", false, ""},      // trailing bits not zero
      {"QUJ=", false, ""},      // trailing bits not zero
      {"Q===", false, ""},      {"QUJD\n", false, ""}, {"QU JD", false, ""},
      {"QUJD====", false, ""},  {"QQ==QUJD", false, ""},
      {"QU-_", false, ""},      // URL-safe alphabet
      {"=QQ=", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(decode_base64_strict(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

TEST(DecodeKeyText, TrimsThenRefusesNonBase64AndNonText) {
  EXPECT_EQ(decode_key_text("  " + b64("key file\n") + "\n\t").value(), "key file\n");
  EXPECT_EQ(decode_key_text("QR==").error(), "not base64");
  EXPECT_EQ(decode_key_text("QQ").error(), "not base64");
  EXPECT_EQ(decode_key_text(b64("\xff\xfe")).error(), "not text");
  EXPECT_EQ(decode_key_text(b64("caf\xc3\xa9")).value(), "caf\xc3\xa9");
}

TEST(CheckSignature, AcceptsItsOwnKeyPrehashed) {
  Signed s;
  EXPECT_TRUE(check_signature(bytes_of(s.data), b64(s.sig_file()), b64(s.keys.public_file)).ok());
  // Carriage returns and no final newline read the same.
  std::string crlf = s.sig_file();
  for (std::size_t i = 0; (i = crlf.find('\n', i)) != std::string::npos; i += 2) crlf.insert(i, "\r");
  crlf.pop_back();
  crlf.pop_back();
  EXPECT_TRUE(check_signature(bytes_of(s.data), b64(crlf), b64(s.keys.public_file)).ok());
}

TEST(CheckSignature, RefusesEveryForgery) {
  Signed s;
  Signed other;
  std::string good = s.sig_file();
  std::string key = b64(s.keys.public_file);
  std::string flipped_data = s.data;
  flipped_data[3] ^= 0x20;
  std::string other_trusted = good;
  other_trusted.replace(other_trusted.find("helper.tar.gz"), 6, "xelper");

  struct Case {
    std::string name, data, sig, key;
  } cases[] = {
      {"other key", s.data, b64(good), b64(other.keys.public_file)},
      {"other key, same id", s.data, b64(good), [&] {
         // The other key's bytes under this key's id: the id check passes,
         // the signature does not.
         return b64(flip_in_line(s.keys.public_file, 1, 20));
       }()},
      {"flipped data", flipped_data, b64(good), key},
      {"flipped signature", s.data, b64(flip_in_line(good, 1, 40)), key},
      {"flipped key id", s.data, b64(flip_in_line(good, 1, 4)), key},
      {"flipped global signature", s.data, b64(flip_in_line(good, 3, 10)), key},
      {"changed trusted comment", s.data, b64(other_trusted), key},
      {"legacy", s.data, b64(s.sig_file(false)), key},
      {"empty data", "", b64(good), key},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_signature(bytes_of(c.data), c.sig, c.key).error(), kNotUsed) << c.name;
}

TEST(CheckSignature, LegacyOnlyWhenAsked) {
  Signed s;
  std::string legacy = b64(s.sig_file(false));
  std::string key = b64(s.keys.public_file);
  EXPECT_TRUE(check_signature(bytes_of(s.data), legacy, key, kPrehashedOrLegacy).ok());
  EXPECT_TRUE(check_signature(bytes_of(s.data), b64(s.sig_file()), key, kPrehashedOrLegacy).ok());

  auto sig = read_minisign_signature(s.sig_file(false));
  auto pub = read_minisign_public_key(s.keys.public_file);
  EXPECT_EQ(verify_minisign(bytes_of(s.data), *sig, *pub, kPrehashedOnly).error(),
            "This signature algorithm is not supported by this implementation");
  EXPECT_EQ(verify_minisign(bytes_of(s.data), *sig, *pub, MinisignAlgorithms{false, true}).error(),
            "");
}

TEST(CheckSignature, SentencesForUnreadableKeysAndSignatures) {
  Signed s;
  std::string sig = b64(s.sig_file());
  std::string key = b64(s.keys.public_file);
  auto check = [&](std::string_view sig_text, std::string_view key_text) {
    return check_signature(bytes_of(s.data), sig_text, key_text).error();
  };
  EXPECT_EQ(check(sig, "QR=="), "the app's update key is not base64.");
  EXPECT_EQ(check(sig, b64("\xc0")), "the app's update key is not text.");
  EXPECT_EQ(check(sig, b64("just one line\n")),
            "the app's update key does not read: Invalid encoding in minisign data");
  EXPECT_EQ(check(sig, b64("comment: x\n" + s.keys.public_file.substr(s.keys.public_file.find('\n') + 1))),
            "the app's update key does not read: Invalid encoding in minisign data");
  EXPECT_EQ(check(sig, b64(s.keys.public_file + "extra line\n")),
            "the app's update key does not read: Invalid encoding in minisign data");
  EXPECT_EQ(check(sig, b64("untrusted comment: k\n" + b64("Xx" + std::string(40, 'k')) + "\n")),
            "the app's update key does not read: Unexpected signature algorithm");
  EXPECT_EQ(check("not base64!", key), "the helper's signature is not base64.");
  EXPECT_EQ(check(b64("\xff"), key), "the helper's signature is not text.");
  EXPECT_EQ(check(key, key),
            "the helper's signature does not read: Invalid encoding in minisign data");
  std::string untrusted_trusted = s.sig_file();
  untrusted_trusted.replace(untrusted_trusted.find("trusted comment: file"), 7, "comment");
  EXPECT_EQ(check(b64(untrusted_trusted), key),
            "the helper's signature does not read: Invalid encoding in minisign data");
  // A signature line with an unknown algorithm.
  std::string odd = s.sig_file();
  std::size_t l1 = odd.find('\n') + 1;
  std::size_t l1_end = odd.find('\n', l1);
  std::string raw;
  ASSERT_TRUE(decode_base64_strict(odd.substr(l1, l1_end - l1), raw));
  raw[1] = 'X';
  odd.replace(l1, l1_end - l1, b64(raw));
  EXPECT_EQ(check(b64(odd), key),
            "the helper's signature does not read: Unexpected signature algorithm");
}

TEST(MinisignFiles, KeyIdIsShownLittleEndianInTheComment) {
  MinisignKeyFiles keys = generate_minisign_keys();
  auto pub = read_minisign_public_key(keys.public_file);
  ASSERT_TRUE(pub.ok());
  // As minisign writes it: a number, without leading zeros.
  unsigned long long id = 0;
  for (int i = 7; i >= 0; --i) id = (id << 8) | pub->key_id[i];
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llX", id);
  EXPECT_EQ(pub->untrusted_comment, std::string("minisign public key ") + hex);
  auto sig = read_minisign_signature(
      sign_minisign(bytes_of("x"), keys.secret_file, true, "a\tb").value());
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(sig->trusted_comment, "a\tb");
  EXPECT_EQ(sig->key_id, pub->key_id);
  EXPECT_FALSE(sign_minisign(bytes_of("x"), keys.secret_file, true, "a\nb").ok());
  EXPECT_FALSE(sign_minisign(bytes_of("x"), keys.public_file, true, "a").ok());
}

#ifdef TOLVEY_MINISIGN
int run(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Debian's minisign and ours agree, both ways, for both algorithms.
TEST(MinisignCrossCheck, MinisignVerifiesOursAndWeVerifyMinisigns) {
  TestDir dir;
  Signed s;
  ASSERT_TRUE(write_file_whole(dir / "key.pub", s.keys.public_file).ok());
  ASSERT_TRUE(write_file_whole(dir / "key.sec", s.keys.secret_file).ok());
  ASSERT_TRUE(write_file_whole(dir / "data", s.data).ok());
  const std::string m = TOLVEY_MINISIGN;
  const std::string pub = (dir / "key.pub").string(), sec = (dir / "key.sec").string(),
                    data = (dir / "data").string(), sig = (dir / "data.minisig").string();

  for (bool prehashed : {true, false}) {
    ASSERT_TRUE(write_file_whole(sig, s.sig_file(prehashed, "timestamp:1\tfile:data")).ok());
    EXPECT_EQ(run(m + " -V -q -p " + pub + " -m " + data + " -x " + sig), 0) << prehashed;
    ASSERT_TRUE(write_file_whole(dir / "data", s.data + "!").ok());
    EXPECT_NE(run(m + " -V -q -p " + pub + " -m " + data + " -x " + sig), 0) << prehashed;
    ASSERT_TRUE(write_file_whole(dir / "data", s.data).ok());
  }

  // minisign signs with our secret-key file (prehashed by default; -l is legacy).
  ASSERT_EQ(run(m + " -S -s " + sec + " -m " + data + " -x " + sig + " -t 'signed by minisign'"), 0);
  std::string made = read_file(sig).value();
  EXPECT_TRUE(check_signature(bytes_of(s.data), b64(made), b64(s.keys.public_file)).ok());
  EXPECT_EQ(read_minisign_signature(made)->trusted_comment, "signed by minisign");
  ASSERT_EQ(run(m + " -S -l -s " + sec + " -m " + data + " -x " + sig), 0);
  made = read_file(sig).value();
  EXPECT_EQ(check_signature(bytes_of(s.data), b64(made), b64(s.keys.public_file)).error(), kNotUsed);
  EXPECT_TRUE(
      check_signature(bytes_of(s.data), b64(made), b64(s.keys.public_file), kPrehashedOrLegacy)
          .ok());

  // And a key pair that minisign made itself.
  ASSERT_EQ(run(m + " -G -W -p " + (dir / "m.pub").string() + " -s " + (dir / "m.sec").string()), 0);
  ASSERT_EQ(run(m + " -S -s " + (dir / "m.sec").string() + " -m " + data + " -x " + sig), 0);
  EXPECT_TRUE(check_signature(bytes_of(s.data), b64(read_file(sig).value()),
                              b64(read_file(dir / "m.pub").value()))
                  .ok());
  auto ours = sign_minisign(bytes_of(s.data), read_file(dir / "m.sec").value(), true, "t");
  ASSERT_TRUE(ours.ok()) << ours.error();
  ASSERT_TRUE(write_file_whole(sig, *ours).ok());
  EXPECT_EQ(run(m + " -V -q -p " + (dir / "m.pub").string() + " -m " + data + " -x " + sig), 0);
}
#endif

}  // namespace
}  // namespace tolvey
