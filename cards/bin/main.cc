// cardwick: notification cards, one from the command line or many driven by
// JSON lines on stdin ("cardwick serve").
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cards/bin/cli.h"
#include "cards/bin/crash.h"
#include "cards/bin/output_queue.h"
#include "cards/bin/run.h"
#include "cards/engine/engine.h"
#include "cards/linux/card_thread.h"
#include "cards/sound/pulse_player.h"
#include "cards/sound/sound.h"
#include "cards/x11/x11_window_system.h"
#include "common/utf8.h"

namespace {

void write_all(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

[[noreturn]] void sleep_for_good() {
  while (true) pause();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cardwick;
  install_crash_handlers();
  signal(SIGPIPE, SIG_IGN);  // a closed stdout shows as a failed write

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(tolvey::decode_lossy(argv[i]));
  const CliParse parsed = parse_command_line(args);
  switch (parsed.mode) {
    case CliMode::help:
      write_all(stdout, std::string(kUsageText) + "\n\n" + std::string(kHelpText) + "\n");
      return 0;
    case CliMode::version:
      write_all(stdout, "cardwick " + std::string(kVersion) + "\n");
      return 0;
    case CliMode::refused:
      write_all(stderr, "cardwick: " + parsed.refusal + "\n" + std::string(kUsageText) + "\n");
      return 2;
    case CliMode::serve:
    case CliMode::one_shot:
      break;
  }

  // Lives until the process ends; never destroyed, as other threads use it.
  auto* host = new CardThread(tolvey::real_clock(), x11::open_x11_window_system);
  auto* sound = new CardSound(std::make_unique<PulsePlayer>());
  auto* engine = new Engine(tolvey::real_clock(), *host, [sound](int kind, double volume) {
    sound->play(sound->clip(kind, volume));
  });
  if (parsed.mode == CliMode::serve) {
    OutputQueue::set_may_wait(true);
    run_serve(*engine, OutputQueue::start_writer());
  } else {
    run_one_shot(*engine, OutputQueue::start_writer(), parsed.args);
  }
  sleep_for_good();
}
