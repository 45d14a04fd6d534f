#include "cards/bin/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cardwick {
namespace {

bool is_blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  return true;
}

bool is_terminal(const Event& e) {
  return std::holds_alternative<ActionEvent>(e) || std::holds_alternative<ClickEvent>(e) ||
         std::holds_alternative<DismissEvent>(e);
}

bool begins_not_shown(std::string_view message) { return message.starts_with("not shown"); }

}  // namespace

bool LineReader::fill(int& error) {
  buf_.erase(0, pos_);
  pos_ = 0;
  char chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return false;
    }
    if (n == 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

InputLine LineReader::read_line_limited(std::size_t limit) {
  InputLine out;
  bool too_long = false, consumed = false;
  while (true) {
    if (pos_ == buf_.size()) {
      int error = 0;
      if (!fill(error)) {
        if (error != 0) return InputLine{InputLine::Kind::error, {}, error};
        if (!consumed) return InputLine{InputLine::Kind::end, {}, 0};
        break;  // the last line ends without a line feed
      }
    }
    const std::size_t nl = buf_.find('\n', pos_);
    const std::size_t part_end = nl == std::string::npos ? buf_.size() : nl;
    const std::string_view part(buf_.data() + pos_, part_end - pos_);
    if (!too_long) {
      const std::size_t room = limit - out.bytes.size();
      if (part.size() <= room) {
        out.bytes.append(part);
      } else {
        out.bytes.append(part.substr(0, room));
        too_long = true;
      }
    }
    consumed = true;
    pos_ = nl == std::string::npos ? part_end : nl + 1;
    if (nl != std::string::npos) break;
  }
  if (!too_long && !out.bytes.empty() && out.bytes.back() == '\r') out.bytes.pop_back();
  out.kind = too_long ? InputLine::Kind::too_long : InputLine::Kind::line;
  return out;
}

bool handle_line(Session& session, std::string_view line) {
  if (is_blank(line)) return false;
  std::string_view json = line;
  if (json.starts_with("\xEF\xBB\xBF")) json.remove_prefix(3);
  auto command = command_from_json(json);
  if (!command) {
    const std::string message = clip_chars("bad command: " + command.error(), 200);
    (*session.sink())(bad_line_event(message, line));
    return false;
  }
  Outcome outcome = session.dispatch(*command);
  if (outcome.ok) return outcome.quit;
  (*session.sink())(ErrorEvent{outcome.message, outcome.id, command_echo(line)});
  return false;
}

SharedSink serve_event_sink(std::shared_ptr<OutputQueue> out) {
  return std::make_shared<const EventSink>([out](const Event& e) { out->queue_line(write_event(e)); });
}

SharedSink one_shot_event_sink(std::shared_ptr<OutputQueue> out) {
  return std::make_shared<const EventSink>([out](const Event& e) {
    if (is_terminal(e)) {
      out->queue_line(write_event(e));
      out->queue_exit(0);
    } else if (const auto* error = std::get_if<ErrorEvent>(&e)) {
      out->queue_line(write_event(e));
      if (begins_not_shown(error->message)) out->queue_exit(1);
    }
  });
}

void run_serve(Engine& engine, const std::shared_ptr<OutputQueue>& out, int in_fd) {
  OutputQueue::set_may_wait(true);
  Session session(engine, default_style(), serve_event_sink(out));
  out->queue_line(write_event(ready_event()));
  LineReader reader(in_fd);
  while (true) {
    InputLine in = reader.read_line_limited(kInputLineLimit);
    if (in.kind == InputLine::Kind::line) {
      if (handle_line(session, in.bytes)) break;
    } else if (in.kind == InputLine::Kind::too_long) {
      const std::string message = "line longer than " + std::to_string(kInputLineLimit) + " bytes";
      out->queue_line(write_event(bad_line_event(message, in.bytes)));
    } else if (in.kind == InputLine::Kind::end) {
      break;
    } else {
      std::fprintf(stderr, "cardwick: reading stdin: %s\n", std::strerror(in.error));
      break;
    }
  }
  out->serve_finish();
}

void wait_parent_stdin(int fd) {
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

void run_one_shot(Engine& engine, const std::shared_ptr<OutputQueue>& out,
                  const OneShotArgs& args, int in_fd) {
  Session session(engine, default_style(), one_shot_event_sink(out));
  std::vector<Command> commands;
  if (args.app_name) {
    ConfigureCmd c;
    c.app_name = args.app_name;
    commands.emplace_back(std::move(c));
  }
  if (args.corner) {
    OptionsCmd c;
    c.corner = args.corner;
    commands.emplace_back(std::move(c));
  }
  commands.emplace_back(args.post);
  for (const Command& command : commands) {
    Outcome outcome = session.dispatch(command);
    if (outcome.ok) continue;
    std::string message = begins_not_shown(outcome.message) ? outcome.message
                                                             : "not shown: " + outcome.message;
    (*session.sink())(ErrorEvent{std::move(message), outcome.id, std::nullopt});
    return;
  }
  if (!args.with_parent) return;
  wait_parent_stdin(in_fd);
  for (const std::string& id : session.list_card_ids()) {
    (void)session.dispatch(CloseCmd{id});
  }
}

}  // namespace cardwick
