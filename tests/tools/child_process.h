#pragma once

// A program run in the background for a test: standard input from a pipe
// the test writes (or a pseudo-terminal), standard output and error into
// files, ended by signal and waited for by its own PID.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/tool_runner.h"

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (input_ >= 0) close(input_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program args...` in `directory`; with `terminal` its standard
  // input and output are the slave side of a new pseudo-terminal whose
  // master the test reads and writes through input().
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& directory, const std::string& outPath, const std::string& errPath,
             bool terminal = false) {
    int master = -1;
    std::string slaveName;
    int pipeEnds[2] = {-1, -1};
    if (terminal) {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
      slaveName = ptsname(master);
    } else if (pipe(pipeEnds) != 0) {
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(directory.c_str()) != 0) _exit(126);
      int in = -1, out = -1;
      if (terminal) {
        setsid();
        in = open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
        out = in;
      } else {
        in = pipeEnds[0];
        close(pipeEnds[1]);
        out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      }
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<std::string> copies(args);
      std::string name = program;
      std::vector<char*> argv{name.data()};
      for (std::string& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    if (terminal) {
      input_ = master;
    } else {
      close(pipeEnds[0]);
      input_ = pipeEnds[1];
    }
    return pid_ > 0;
  }

  void Write(const std::string& bytes) const {
    if (input_ >= 0 &&
        write(input_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::fprintf(stderr, "could not write to the child\n");
    }
  }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // What the pseudo-terminal has shown so far (reads what is there).
  std::string ReadTerminal() {
    std::string got;
    char bytes[4096];
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(input_, &set);
      timeval none{0, 0};
      if (select(input_ + 1, &set, nullptr, nullptr, &none) <= 0) break;
      const ssize_t n = read(input_, bytes, sizeof bytes);
      if (n <= 0) break;
      got.append(bytes, static_cast<std::size_t>(n));
    }
    return got;
  }
  void Signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
  }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  // Waits up to `seconds` for the end; the exit status, or -1 if it did not end.
  int Wait(double seconds = 1e9) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Running()) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitCode_;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int exitCode_ = -1;
};
