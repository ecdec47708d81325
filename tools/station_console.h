#pragma once

#include <functional>
#include <string>

// The station's terminal: typed lines with readline's editing and history
// on a terminal (plain lines from a pipe), and received text shown above
// the line being typed without disturbing it.
class StationConsole {
 public:
  using LineHandler = std::function<void(const std::string& line)>;

  StationConsole() = default;
  ~StationConsole();
  StationConsole(const StationConsole&) = delete;
  StationConsole& operator=(const StationConsole&) = delete;

  // `onLine` gets each typed line; the end of input is `ended()`.
  void Start(const LineHandler& onLine);
  // Waits up to `timeoutMs` for keyboard input and handles what came.
  void Poll(int timeoutMs);
  // Received text, as it comes (no newline needed).
  void ShowText(const std::string& text);
  // A whole line of its own (a heading, a note), after any open line.
  void ShowLine(const std::string& line);
  bool ended() const { return ended_; }
  void Stop();

 private:
  static void HandleLine(char* line);
  void Show(const std::string& text);

  LineHandler onLine_;
  bool interactive_ = false;
  bool started_ = false;
  bool ended_ = false;
  std::string typed_;  // a pipe's bytes not yet ending a line
  std::string openLine_;
  bool plainOpen_ = false;  // without readline: the last text shown did not end its line  //
                            // received text after its last newline, shown above the prompt
};
