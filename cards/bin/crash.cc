/*
 * Reports fatal failures on stderr and exits with kPanicStatus. panic writes its text and leaves
 * at once through _exit, skipping destructors and atexit handlers. install_crash_handlers sends
 * uncaught exceptions through panic, including the exception's message when one is known. It gives
 * the listed fatal signals a handler that formats the signal number by hand and runs on an
 * alternate stack.
 */
#include "cards/bin/crash.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <string>

namespace cardwick {
namespace {

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(2, text.data(), text.size());
    // An error or zero-byte write drops the rest of the message.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void on_terminate() {
  std::string text = "cardwick: fatal error";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text += ": ";
      text += ex.what();
    } catch (...) {
      text += ": unknown exception";
    }
  }
  panic(text);
}

// Only async-signal-safe calls here.
void on_fatal_signal(int sig) {
  char text[64] = "cardwick: fatal signal ";
  std::size_t len = std::strlen(text);
  char digits[8];
  int n = 0;
  // Digits are collected least significant first and then copied back in reverse, so 11 prints as
  // "11".
  for (int v = sig; v > 0 && n < 7; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0) text[len++] = digits[--n];
  text[len++] = '\n';
  [[maybe_unused]] ssize_t w = ::write(2, text, len);
  _exit(kPanicStatus);
}

}  // namespace

void panic(std::string_view text) {
  write_stderr(std::string(text) + "\n");
  _exit(kPanicStatus);
}

void install_crash_handlers() {
  std::set_terminate(on_terminate);
  // An alternate stack lets the main thread report even a stack overflow.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_handler = on_fatal_signal;
  // SA_ONSTACK runs the handler on the alternate stack set up above.
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS}) sigaction(sig, &sa, nullptr);
}

}  // namespace cardwick
