// Dictation from the server's page, end to end on the test's X display: the
// demo page of the development server downloads the speech model (a
// generated one, served by the development server) and dictates through a
// virtual microphone of a private PulseAudio, in the program assembled in
// the test's process.
#include <stdlib.h>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "tests/e2e/desktop_run.h"
#include "tools/devserver/dev_site.h"
#include "tools/voice_model/fake_whisper_model.h"
#include "voice/model/test_sha256.h"
#include "voice/whisper/pulse_test_server.h"

namespace tolvey::e2e {
namespace {

constexpr const char* kSaid = "Dictated in the test.";

// A second of a speech-like tone (bursts with short gaps), 16 kHz mono.
std::vector<int16_t> speech_like() {
  std::vector<int16_t> s(16000);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = (i % 4800) < 4000 ? static_cast<int16_t>(6500 * std::sin(0.3 * static_cast<double>(i))) : 0;
  return s;
}

// Clicks the page's button from its script: no pointer moves, so other tests'
// windows on the same display keep their focus and keystrokes.
void click(Driver& d, const std::string& id) {
  auto done = d.js("main", "document.getElementById(" + js_text(id) + ").click(); return true;");
  ASSERT_TRUE(done.ok()) << done.error();
}

std::string text_of(Driver& d, const std::string& id) {
  auto t = d.js("main", "return document.getElementById(" + js_text(id) + ").textContent;");
  return t.ok() && t->is_string() ? t->get<std::string>() : "";
}

// What the dictation section shows, for failure messages.
std::string page_state(Driver& d) {
  std::string out;
  for (const char* id : {"voice-session", "voice-partial", "voice-said", "voice-reply", "voice-progress"})
    out += std::string(id) + ": " + text_of(d, id) + "\n";
  return out;
}

TEST(VoiceTest, TheServersPageDownloadsTheModelAndDictates) {
  RunFolders folders;
  const fs::path models = folders.root / "models";
  fs::create_directories(models);
  ASSERT_TRUE(voice_tools::write_fake_whisper_model(models / "ggml-base.en.bin",
                                                    voice_tools::FakeModelShape::small(), std::string(" ") + kSaid)
                  .ok());
  const std::string model = read_file(models / "ggml-base.en.bin").value_or("");
  ASSERT_FALSE(model.empty());

  TestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  DevSiteOptions site;
  site.site = source_dir() / "tools/devserver/site";
  site.models = models;
  serve_dev_site(server, site);
  folders.name_server(server.address());

  const Json table = {{"models",
                       {{{"name", "base.en"},
                         {"address", server.address() + "/models/ggml-base.en.bin"},
                         {"size", model.size()},
                         {"sha256", voice::sha256_hex(model)}}}}};
  ASSERT_TRUE(write_file_whole(folders.root / "voice-models.json", table.dump()).ok());
  setenv("TOLVEY_VOICE_MODELS", (folders.root / "voice-models.json").c_str(), 1);

  voice::PulseTestServer pulse({{"voice", "Desk Mic", 16000, 1}});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  setenv("PULSE_SERVER", pulse.address().c_str(), 1);

  const int code = run_desktop(folders, [&](Driver& d) {
    ASSERT_TRUE(d.wait_js("main", "return document.getElementById('dictation')?.dataset.ready === 'yes';"))
        << folders.log();
    click(d, "voice-download");
    ASSERT_TRUE(d.wait_js("main", "return document.getElementById('voice-progress').textContent === "
                                  "'Downloaded base.en';"))
        << text_of(d, "voice-progress") << " / " << text_of(d, "voice-reply") << "\n" << folders.log();
    EXPECT_EQ(read_file(folders.data / "voice" / "ggml-base.en.bin"), model);

    // The virtual microphone, chosen as a person would.
    click(d, "voice-mics");
    ASSERT_TRUE(d.wait_js("main", "return [...document.getElementById('voice-mic').options]"
                                  ".some((o) => o.value === 'Desk Mic');"))
        << text_of(d, "voice-reply");
    ASSERT_TRUE(d.js("main", R"(const s = document.getElementById('voice-mic');
s.value = 'Desk Mic'; s.dispatchEvent(new Event('change')); return true;)")
                    .ok());
    ASSERT_TRUE(d.wait_js("main", "return document.getElementById('voice-reply').textContent"
                                  ".startsWith('voice_set: ');"));

    click(d, "voice-start");
    ASSERT_TRUE(d.wait_js("main", "return document.getElementById('voice-session').textContent.endsWith('listening');"))
        << text_of(d, "voice-reply") << "\n" << folders.log();
    pulse.feed(0, speech_like());
    // Once the engine has heard something, stop: what is pending is said.
    ASSERT_TRUE(d.wait_js("main", "return document.getElementById('voice-partial').textContent !== '' || "
                                  "document.getElementById('voice-said').textContent !== '';"))
        << page_state(d) << "\n" << folders.log();
    click(d, "voice-stop");
    ASSERT_TRUE(d.wait_js("main", "return document.getElementById('voice-session').textContent.endsWith('ended');"))
        << page_state(d) << "\n" << folders.log();
    // One final text or more (the pause after the sound may end an utterance
    // before the stop does), each of them the model's sentence.
    const std::string said = text_of(d, "voice-said");
    EXPECT_TRUE(said.starts_with(std::string(kSaid) + "\n")) << said;
    for (std::size_t at = 0; at < said.size(); at += std::strlen(kSaid) + 1)
      EXPECT_EQ(said.substr(at, std::strlen(kSaid) + 1), std::string(kSaid) + "\n") << said;
    EXPECT_EQ(d.count("main", "voice_start"), 1);
    EXPECT_EQ(d.count("main", "voice_stop"), 1);
  });
  unsetenv("PULSE_SERVER");
  unsetenv("TOLVEY_VOICE_MODELS");
  EXPECT_EQ(code, 0);
  const std::string log = folders.log();
  EXPECT_NE(log.find("voice: downloading the base.en model ("), std::string::npos) << log;
  EXPECT_NE(log.find("voice: the base.en model is downloaded"), std::string::npos) << log;
}

// The page asks for the status, the microphones and a new microphone at once
// while the sound server is stopped, and for app_info right after the status.
// Each voice command answers within its own limit from its own call (2 s for
// the status, 3 s for a question to the server), and app_info, which runs on
// the windows' thread, at once: nothing waits on the server on that thread,
// the first status after the server went silent included. Each round lets
// the server answer again first, so that its status is such a first one.
TEST(VoiceTest, ASilentSoundServerHoldsUpNoWindow) {
  RunFolders folders;
  TestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  DevSiteOptions site;
  site.site = source_dir() / "tools/devserver/site";
  serve_dev_site(server, site);
  folders.name_server(server.address());
  voice::PulseTestServer pulse({{"voice", "Desk Mic", 16000, 1}});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  setenv("PULSE_SERVER", pulse.address().c_str(), 1);

  // Each call's reply (or error) and how long it took, seen from the page.
  const std::string calls = R"(const bridge = window.__TOLVEY_BRIDGE__;
const timed = (cmd, args) => {
  const begun = performance.now();
  return bridge.invoke(cmd, args || {}).then(
      (value) => ({ value, ms: performance.now() - begun }),
      (e) => ({ error: String(e && e.message ? e.message : e), ms: performance.now() - begun }));
};
const status = timed('voice_status');
const info = timed('app_info');
const mics = timed('voice_microphones');
const set = timed('voice_set', { mic: 'Desk Mic' });
return { status: await status, info: await info, mics: await mics, set: await set };)";
  const std::string answering =
      "return window.__TOLVEY_BRIDGE__.invoke('voice_status').then((s) => s.state === 'needs-model');";

  const int code = run_desktop(folders, [&](Driver& d) {
    ASSERT_TRUE(d.wait_js("main", "return Boolean(window.__TOLVEY_BRIDGE__) && location.origin === " +
                                      js_text(server.address()) + ";"))
        << folders.log();
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ASSERT_TRUE(d.wait_js("main", answering)) << folders.log();
      pulse.pause();
      auto r = d.js("main", calls);
      pulse.resume();
      ASSERT_TRUE(r.ok()) << r.error();
      Json got = *r;
      const Json reason = got["status"]["value"]["reason"], window = got["info"]["value"]["window"];
      for (const char* call : {"status", "info"}) got[call].erase("value");  // long: the trace shows the rest
      SCOPED_TRACE(got.dump());
      EXPECT_EQ(reason, "The sound server did not answer.");
      EXPECT_EQ(got["mics"]["error"], "The sound server did not answer.");
      EXPECT_EQ(got["set"]["error"], "The sound server did not answer.");
      EXPECT_EQ(window, "main");
      const auto ms = [&](const char* call) { return got[call].value("ms", 1e9); };
      // The program's limits, with room for a loaded machine.
      EXPECT_LT(ms("info"), 1000);
      EXPECT_LT(ms("status"), 2000 + 1000);
      EXPECT_LT(ms("mics"), 3000 + 1500);
      EXPECT_LT(ms("set"), 3000 + 1500);
    }
  });
  unsetenv("PULSE_SERVER");
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace tolvey::e2e
