// Checking and unpacking a 50 MB helper archive, side by side with
// `minisign -V` followed by `tar xzf` of the same files in the same run.
//
//   build/bench/follow/follow_bench [megabytes] [rounds]
//
// Prints the best time of each and their ratio (ours / the pair); the goal is
// at most 1.1. Not a test: run it on demand.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "common/fileio.h"
#include "common/test_dir.h"
#include "follow/minisign.h"
#include "follow/unpack_helper.h"
#include "tools/signing/archive_maker.h"
#include "tools/signing/signing.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string build = "1.0.0 (2025-06-01, bench00)";

  // Mostly incompressible (a program), some text-like files: an archive of
  // about `megabytes` MB.
  std::mt19937_64 random(42);
  std::string noise(megabytes * 1024 * 1024 * 9 / 10, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  std::string text;
  while (text.size() < noise.size() / 5) text += "function helper(x) { return x * 2 + " + std::to_string(text.size()) + "; }\n";
  auto entries = tolvey::helper_entries(build, "linux", noise);
  entries.push_back({.path = "lib/runtime.js", .data = text});
  const std::string archive = tolvey::make_tar(entries);
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()};

  const auto keys = tolvey::generate_minisign_keys();
  const std::string sig = tolvey::sign_minisign(bytes, keys.secret_file, true, "bench").value();
  const auto b64 = [](const std::string& s) {
    return tolvey::encode_base64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  const std::string sig_text = b64(sig), key_text = b64(keys.public_file);

  tolvey::TestDir dir;
  (void)tolvey::write_file_whole(dir / "helper.tar.gz", archive);
  (void)tolvey::write_file_whole(dir / "helper.tar.gz.minisig", sig);
  (void)tolvey::write_file_whole(dir / "key.pub", keys.public_file);
  std::printf("archive: %.1f MB (%zu MB unpacked)\n", archive.size() / 1e6, megabytes);

  double ours = 1e9, pair = 1e9, check = 1e9, digest = 1e9;
  for (int i = 0; i < rounds; ++i) {
    fs::remove_all(dir / "home");
    auto start = Clock::now();
    if (!tolvey::check_signature(bytes, sig_text, key_text).ok()) return 1;
    auto unpacked = tolvey::unpack_helper(dir / "home", bytes, build, std::nullopt);
    if (!unpacked) {
      std::fprintf(stderr, "unpack: %s\n", unpacked.error().c_str());
      return 1;
    }
    ours = std::min(ours, seconds_since(start));
    start = Clock::now();
    (void)tolvey::check_signature(bytes, sig_text, key_text);
    check = std::min(check, seconds_since(start));
    start = Clock::now();
    (void)tolvey::archive_digest(bytes);
    digest = std::min(digest, seconds_since(start));

    fs::remove_all(dir / "tar");
    fs::create_directories(dir / "tar");
    const std::string d = dir.path().string();
    start = Clock::now();
    if (run("minisign -V -q -p " + d + "/key.pub -m " + d + "/helper.tar.gz") != 0 ||
        run("tar xzf " + d + "/helper.tar.gz -C " + d + "/tar") != 0) {
      std::fprintf(stderr, "minisign or tar failed\n");
      return 1;
    }
    pair = std::min(pair, seconds_since(start));
  }
  std::printf("check_signature + unpack_helper: %.3f s\n", ours);
  std::printf("  of which check_signature %.3f s, archive digest %.3f s\n", check, digest);
  std::printf("minisign -V + tar xzf:           %.3f s\n", pair);
  std::printf("ratio: %.2fx (goal: at most 1.10x)\n", ours / pair);
  return 0;
}
