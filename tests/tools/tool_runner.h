/*
 * Runs one command per call as a child process and reports its exit code and output text; a
 * separate pair of helpers reads and writes small WAV files through libsndfile. Run and Shell both
 * go through RunCommand, which points the child's standard streams at files in the profile
 * subfolder, waits for it to end and then reads the files back. Every run of one Scratch reuses
 * the same three stream files, so runs must follow one another. The scratch folder lasts as long
 * as the Scratch object, so files must be read or checked before it goes out of scope.
 */
#pragma once

// Runs the built mt63 binary (its path comes from MT63_TOOL_PATH) in a
// scratch folder with a profile of its own, and collects what it printed.

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

struct ToolResult {
  // Stays -1 when no child could be started because the pseudo-terminal set-up failed; a real exit
  // status is 0 to 255, so the two can't be confused.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch folder, removed with everything in it at the end of a test, and
// a profile file inside it that the tool reads through KQ_MT63_PROFILE.
class Scratch {
 public:
  Scratch() {
    // A writable array, because mkdtemp puts the chosen name over the X's in place.
    char pattern[] = "/tmp/mt63_tool_test.XXXXXX";
    const char* made = mkdtemp(pattern);
    directory = made != nullptr ? made : "";
    profile = directory + "/profile/KQ_MT63";
    mkdir((directory + "/profile").c_str(), 0700);
  }
  ~Scratch() {
    const std::string command = "rm -rf '" + directory + "'";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "could not remove %s\n", directory.c_str());
  }
  std::string Path(const std::string& name) const { return directory + "/" + name; }

  // The names in the folder (not the profile folder), sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "profile") names.push_back(name);
      }
      closedir(dir);
    }
    // readdir gives names in no set order; sorting lets a test compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs `mt63 args...` in the folder. `input` is fed to standard input;
  // with `terminalOutput` standard output is a pseudo-terminal.
  ToolResult Run(const std::vector<std::string>& args, const std::string& input = "",
                 bool terminalOutput = false) const {
    return RunCommand(MT63_TOOL_PATH, args, input, terminalOutput);
  }

  // Runs a shell command line in the folder, with $MT63 naming the tool.
  ToolResult Shell(const std::string& commandLine) const {
    // The shell itself expands $MT63, from the environment that RunCommand sets in the child.
    return RunCommand("/bin/sh", {"-c", commandLine}, "", false);
  }

  std::string directory;
  std::string profile;

 private:
  ToolResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                        const std::string& input, bool terminalOutput) const {
    const std::string inPath = directory + "/profile/stdin";
    const std::string outPath = directory + "/profile/stdout";
    const std::string errPath = directory + "/profile/stderr";
    // Written even for empty input, so that the child's open succeeds and it reads end-of-file at
    // once instead of waiting on the test's own input.
    WriteWholeFile(inPath, input);
    int terminal = -1;
    std::string terminalName;
    if (terminalOutput) {
      terminal = posix_openpt(O_RDWR | O_NOCTTY);
      if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return {};
      terminalName = ptsname(terminal);
    }
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(directory.c_str()) != 0) _exit(126);
      // Set after the fork, so the test process keeps its own environment.
      setenv("KQ_MT63_PROFILE", profile.c_str(), 1);
      setenv("MT63", MT63_TOOL_PATH, 1);
      const int in = open(inPath.c_str(), O_RDONLY);
      const int out = terminalOutput ? open(terminalName.c_str(), O_RDWR | O_NOCTTY)
                                     : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // 126 marks a failure to prepare the run and 127 below a failed execv. _exit skips the test
      // process's exit handlers and its inherited stdio buffers, which would otherwise be flushed
      // twice.
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      std::string name = program;
      argv.push_back(name.data());
      // execv wants writable, null-terminated pointers; they point into copies, which must not
      // grow or change once they are taken.
      std::vector<std::string> copies(args);
      for (std::string& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    ToolResult result;
    int status = 0;
    waitpid(child, &status, 0);
    // The terminal's controlling side stays open until the child has ended, since closing it
    // earlier would hang up the child's standard output.
    if (terminal >= 0) close(terminal);
    // A child killed by a signal is reported the way shells do it: signal 9 gives 128 + 9 = 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Terminal output is not collected, so out is always empty for such runs.
    result.out = terminalOutput ? "" : ReadWholeFile(outPath);
    result.err = ReadWholeFile(errPath);
    return result;
  }
};

struct WavInfo {
  bool opened = false;
  int rate = 0;
  int channels = 0;
  // Container and sample encoding combined, as libsndfile packs them; compare with a value such as
  // SF_FORMAT_WAV | SF_FORMAT_PCM_16.
  int format = 0;
  long long frames = 0;
};

inline WavInfo ReadWavInfo(const std::string& path) {
  WavInfo info;
  // Zeroed first because libsndfile expects a format of 0 when opening an ordinary file for
  // reading.
  SF_INFO sf{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sf);
  if (file == nullptr) return info;
  info.opened = true;
  info.rate = sf.samplerate;
  info.channels = sf.channels;
  info.format = sf.format;
  info.frames = sf.frames;
  sf_close(file);
  return info;
}

// Writes mono 16-bit WAV samples.
inline bool WriteWav(const std::string& path, int rate, const std::vector<short>& samples) {
  SF_INFO sf{};
  sf.samplerate = rate;
  sf.channels = 1;
  sf.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &sf);
  if (file == nullptr) return false;
  // A short write counts as failure, but the file is still closed below.
  const bool ok = sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())) ==
                  static_cast<sf_count_t>(samples.size());
  sf_close(file);
  return ok;
}
