/*
 * Reads typed lines and shows received text on the same terminal, through readline's callback
 * interface when both ends are terminals and through plain reads and writes otherwise. Poll drives
 * the input: it hands finished lines to the handler given to Start, on the caller's thread. Text
 * to show goes through Show, which redraws the prompt below it.
 */
#include "tools/station_console.h"

#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/command_error.h"

namespace {

constexpr const char* kPrompt = "> ";
// Readline's line callback takes no context argument, so the interactive console is found through
// this pointer.
StationConsole* active = nullptr;

void WriteOut(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    throw CommandError(std::string("cannot write standard output: ") + std::strerror(errno));
  }
}

}  // namespace

StationConsole::~StationConsole() { Stop(); }

void StationConsole::Start(const LineHandler& onLine) {
  onLine_ = onLine;
  interactive_ = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  ended_ = false;
  started_ = true;
  if (interactive_) {
    active = this;
    // The station's own handlers see Ctrl-C and SIGTERM.
    rl_catch_signals = 0;
    rl_catch_sigwinch = 1;
    rl_callback_handler_install(kPrompt, HandleLine);
  }
}

void StationConsole::HandleLine(char* line) {
  StationConsole* self = active;
  if (self == nullptr) return;
  // Readline passes null at end of input. With ended_ set, Stop will not remove the handler a
  // second time, and Show writes plainly from here on.
  if (line == nullptr) {
    self->ended_ = true;
    rl_callback_handler_remove();
    WriteOut("\n");
    return;
  }
  const std::string text = line;
  if (*line != '\0') add_history(line);
  std::free(line);
  self->onLine_(text);
}

void StationConsole::Poll(int timeoutMs) {
  // Ended input would be ready at once each time, so wait out the timeout instead; a caller
  // looping until a transmission ends would otherwise spin.
  if (ended_) {
    if (timeoutMs > 0) poll(nullptr, 0, timeoutMs);
    return;
  }
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  const int got = poll(&ready, 1, timeoutMs);
  if (got <= 0 || (ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
  if (interactive_) {
    rl_callback_read_char();
    return;
  }
  char bytes[4096];
  const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
  if (n < 0 && errno == EINTR) return;
  if (n < 0) throw CommandError(std::string("cannot read standard input: ") + std::strerror(errno));
  // A last line without a newline still counts as a line.
  if (n == 0) {
    if (!typed_.empty()) onLine_(typed_);
    typed_.clear();
    ended_ = true;
    return;
  }
  typed_.append(bytes, static_cast<std::size_t>(n));
  // Bytes "ab\ncd" deliver "ab" and keep "cd" for the next read.
  for (std::size_t end; (end = typed_.find('\n')) != std::string::npos;) {
    onLine_(typed_.substr(0, end));
    typed_.erase(0, end + 1);
  }
}

void StationConsole::Show(const std::string& text) {
  if (!interactive_ || ended_) {
    if (!text.empty()) plainOpen_ = text.back() != '\n';
    WriteOut(text);
    return;
  }
  // Clear the prompt's line and the open received line above it, write the
  // open line again with the new text, then the prompt and what is typed.
  std::string out = "\r\033[K";
  // The cursor rests on the prompt's line, one below the open line. With "CQ" open, the text "
  // DE\nK" rewrites that line as "CQ DE", leaves "K" as the new open line and puts the prompt
  // under it.
  if (!openLine_.empty()) out += "\033[A\r\033[K" + openLine_;
  out += text;
  const std::size_t lastNewline = text.rfind('\n');
  openLine_ = lastNewline == std::string::npos ? openLine_ + text : text.substr(lastNewline + 1);
  if (!openLine_.empty()) out += "\n";
  WriteOut(out);
  // Readline did not write this output, so it must be told that the cursor is on a fresh line
  // before it redraws.
  rl_on_new_line();
  rl_redisplay();
}

void StationConsole::ShowText(const std::string& text) { Show(text); }

void StationConsole::ShowLine(const std::string& line) {
  const bool open = interactive_ && !ended_ ? !openLine_.empty() : plainOpen_;
  std::string text = line + "\n";
  if (open) {
    // End the open line where it is, then the line below it.
    Show("\n" + text);
    return;
  }
  Show(text);
}

void StationConsole::Stop() {
  if (!started_) return;
  started_ = false;
  if (interactive_ && !ended_) {
    rl_callback_handler_remove();
    WriteOut("\n");
  }
  active = nullptr;
}
