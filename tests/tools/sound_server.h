#pragma once

// A PulseAudio server that a test starts for itself: its own runtime folder
// (XDG_RUNTIME_DIR, set for the test and every program it runs), no system
// service, a null sink per name whose monitor source gives back what is
// played into it. Tests skip when pulseaudio is not installed.

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/child_process.h"

inline bool ProgramInstalled(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Under the sanitizers, the allocations that ALSA and fontconfig keep for
// the process's life are not the tool's. They are found by library name,
// which needs the full unwinding (the ALSA plugin that makes them is
// unloaded before the check), and the report of them stays off the one
// line of a failure.
inline void IgnoreSystemLibraryLeaks() {
  const char* asan = getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS",
         (std::string(asan != nullptr ? asan : "") + ":fast_unwind_on_malloc=0").c_str(), 1);
  setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" MT63_SYSTEM_SUPPRESSIONS, 1);
}

class SoundServer {
 public:
  // Starts it with a null sink for each of `sinks` at 48000 Hz; false (and
  // a message in `problem`) when it does not come up.
  bool Start(const std::string& directory, const std::vector<std::string>& sinks) {
    runtime_ = directory + "/runtime";
    mkdir(runtime_.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("HOME", directory.c_str(), 1);
    // The programs the tests start read the scratch folder's profile, never the user's.
    setenv("KQ_MT63_PROFILE", (directory + "/profile/KQ_MT63").c_str(), 1);
    unsetenv("PULSE_SERVER");
    IgnoreSystemLibraryLeaks();
    std::vector<std::string> args = {"-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "-F", "/dev/null",      "--load=module-native-protocol-unix"};
    for (const std::string& sink : sinks)
      args.push_back("--load=module-null-sink sink_name=" + sink + " rate=48000");
    if (!server_.Start("/usr/bin/pulseaudio", args, directory, directory + "/pulse.out",
                       directory + "/pulse.err")) {
      problem = "pulseaudio could not be started";
      return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (!server_.Running()) break;
      if (std::system("pactl info >/dev/null 2>&1") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    problem = "pulseaudio did not come up: " + ReadWholeFile(directory + "/pulse.err");
    return false;
  }

  std::string problem;

 private:
  std::string runtime_;
  ChildProcess server_;  // ended (SIGKILL, by its PID) when the test ends
};
