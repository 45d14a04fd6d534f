// The build's check of the app's update key (tolvey_update_key_check), run as
// the build runs it: a valid key of any length goes in, anything the
// program's key reader would not read stops the build with a clear message.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "common/test_dir.h"
#include "config/minisign_files.h"
#include "tools/signing/signing.h"

namespace tolvey {
namespace {

std::string b64(const std::string& text) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

struct Checked {
  int code;
  std::string err;
  std::optional<std::string> header;
};

Checked check_key(const std::string& key) {
  TestDir dir;
  const auto header = dir / "update_key.h";
  const auto err = dir / "err";
  // Base64 and the texts below hold no quote.
  const std::string command =
      std::string(UPDATE_KEY_CHECK) + " '" + header.string() + "' '" + key + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err).value_or(""), read_file(header)};
}

// minisign names the key id in the comment without leading zeros: a key
// whose id's top byte is zero has a comment two digits short, and a text
// of 148 characters instead of 152.
TEST(UpdateKeyCheck, TakesAValidKeyOfAnyLength) {
  std::string short_key, full_key;
  for (int i = 0; i < 20'000 && (short_key.empty() || full_key.empty()); ++i) {
    const std::string key = b64(generate_minisign_keys().public_file);
    (key.size() < 152 ? short_key : full_key) = key;
  }
  ASSERT_FALSE(short_key.empty());
  EXPECT_LT(short_key.size(), 152u);
  EXPECT_EQ(full_key.size(), 152u);
  for (const std::string& key : {short_key, full_key}) {
    SCOPED_TRACE(key);
    Checked r = check_key(key);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.header, "#define TOLVEY_UPDATE_KEY \"" + key + "\"\n");
  }
}

TEST(UpdateKeyCheck, RefusesWhatTheKeyReaderDoesNotRead) {
  const std::string pub = generate_minisign_keys().public_file;
  const std::string secret = generate_minisign_keys().secret_file;
  const std::string key_line = pub.substr(pub.find('\n') + 1);
  struct Case {
    const char* name;
    std::string key;
    std::string why;
  } cases[] = {
      {"not base64", "not-a-key", "the app's update key is not base64."},
      {"cut short", b64(pub).substr(0, b64(pub).size() - 2), "the app's update key is not base64."},
      {"not text", b64("\xff\xfe\n"), "the app's update key is not text."},
      {"the key line alone", b64(key_line), "the app's update key does not read: "},
      {"a secret key file", b64(secret), "the app's update key does not read: "},
      {"a damaged key line", b64(pub.substr(0, pub.size() - 6) + "AA\n"), "the app's update key does not read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checked r = check_key(c.key);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.starts_with("TOLVEY_UPDATE_KEY is not the base64 of a minisign public-key file: " + c.why))
        << r.err;
    EXPECT_FALSE(r.header);
  }
}

}  // namespace
}  // namespace tolvey
