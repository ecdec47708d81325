// The exported InvokeKQSetup off Windows: the form on the controlling
// terminal, typed into through a pseudo-terminal, stores what the dialog
// would; with no terminal it returns 2 at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "KQ_MT63.h"
#include "module/module_frame.h"

namespace {

constexpr int kChildSeconds = 20;  // a hung form ends the child, not the test run

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Loads the module with its profile at `profile`, runs the exported setup and
// exits with its result.
[[noreturn]] void RunSetupChild(const std::string& profile) {
  alarm(kChildSeconds);
  setenv("KQ_MT63_PROFILE", profile.c_str(), 1);
  if (ModuleLoad() != 0) _exit(90);
  InitKQMode(8000.0);
  const int result = InvokeKQSetup(nullptr);
  ModuleUnload();
  _exit(result);
}

class Pty {
 public:
  explicit Pty(int master) : master_(master) {}
  // Reads until `text` appears after what was seen before; false on timeout.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen_.find(text, mark_) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[1024];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;  // the child closed the terminal
      seen_.append(buffer, static_cast<size_t>(n));
    }
    mark_ = seen_.find(text, mark_) + text.size();
    return true;
  }
  void Type(const std::string& line) {
    const std::string typed = line + "\n";
    ASSERT_EQ(write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  }
  const std::string& Seen() const { return seen_; }

 private:
  int master_;
  std::string seen_;
  size_t mark_ = 0;
};

class TerminalSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kq_pty_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    profile_ = folder_ + "/KQ_MT63";
  }
  void TearDown() override {
    unlink(profile_.c_str());
    rmdir(folder_.c_str());
  }
  int Wait(pid_t child) {
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status))
        << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
#ifdef MT63_TOOL
  // `mt63 setup` on a new pseudo-terminal with this test's profile; the
  // child's pid (negative when forkpty failed) and the master side.
  pid_t StartToolSetup(int* master) {
    const pid_t child = forkpty(master, nullptr, nullptr, nullptr);
    if (child == 0) {
      alarm(kChildSeconds);
      setenv("KQ_MT63_PROFILE", profile_.c_str(), 1);
      execl(MT63_TOOL, "mt63", "setup", static_cast<char*>(nullptr));
      _exit(91);
    }
    return child;
  }
#endif
  std::string folder_;
  std::string profile_;
};

const char kPrompt[] = "Letter, then";

TEST_F(TerminalSetup, TypedIntoThroughAPseudoTerminalItStoresTheSettings) {
  std::ofstream(profile_) << "# kept\n[Other]\nx=1\n[Setup]\nBandwidth=1000\nFilterRXInteg=1\n";
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) RunSetupChild(profile_);

  Pty pty(master);
  ASSERT_TRUE(pty.WaitFor("Soundcard Freq Correction: 8060 Hz")) << pty.Seen();
  ASSERT_TRUE(pty.WaitFor(kPrompt)) << pty.Seen();
  const char* const steps[] = {"b 500", "i 64", "g 8", "r 8000", "n 48", "c 0.3", "f off", "s abc"};
  for (const char* step : steps) {
    pty.Type(step);
    ASSERT_TRUE(pty.WaitFor(kPrompt)) << step << "\n" << pty.Seen();
  }
  pty.Type("a");
  ASSERT_TRUE(pty.WaitFor("MT63 Version 0.5")) << pty.Seen();
  ASSERT_TRUE(pty.WaitFor(kPrompt)) << pty.Seen();
  pty.Type("o");
  ASSERT_TRUE(pty.WaitFor("Signal to Noise Ratio: Please enter a number.")) << pty.Seen();
  pty.Type("12");
  ASSERT_TRUE(pty.WaitFor(kPrompt)) << pty.Seen();
  pty.Type("o");
  EXPECT_EQ(Wait(child), KQ_SETUP_OK) << pty.Seen();
  close(master);

  // As the dialog stores them: 8000/8000 → 10000, 0.3f × 100 → 30 (0.3f is
  // just above 0.3), position 8 → gain 0.2 → 200; the rest of the file kept.
  const std::string text = ReadFile(profile_);
  for (const char* line :
       {"Bandwidth=500", "Interleave=1", "IntegLen=48", "Correction=10000", "SNR=1200", "Conf=30",
        "Amp=200", "FilterRXInteg=0", "# kept", "[Other]", "x=1"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(TerminalSetup, CancelThroughThePseudoTerminalLeavesTheProfileAlone) {
  const std::string original = "[Setup]\nBandwidth=2000\n";
  std::ofstream(profile_) << original;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) RunSetupChild(profile_);
  Pty pty(master);
  ASSERT_TRUE(pty.WaitFor("(*) 2000")) << pty.Seen();
  ASSERT_TRUE(pty.WaitFor(kPrompt)) << pty.Seen();
  pty.Type("b 500");
  ASSERT_TRUE(pty.WaitFor(kPrompt)) << pty.Seen();
  pty.Type("x");
  EXPECT_EQ(Wait(child), KQ_SETUP_CANCELLED);
  close(master);
  EXPECT_EQ(ReadFile(profile_), original);
}

TEST_F(TerminalSetup, WithoutAControllingTerminalItReturnsCancelAtOnce) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();  // a new session has no controlling terminal
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    RunSetupChild(profile_);
  }
  EXPECT_EQ(Wait(child), KQ_SETUP_CANCELLED);
  EXPECT_NE(access(profile_.c_str(), F_OK), 0) << "nothing written";
}

#ifdef MT63_TOOL
TEST_F(TerminalSetup, TheSetupCommandOfTheToolStoresWhatIsTyped) {
  int master = -1;
  const pid_t child = StartToolSetup(&master);
  ASSERT_GE(child, 0);
  Pty pty(master);
  ASSERT_TRUE(pty.WaitFor(kPrompt)) << pty.Seen();
  pty.Type("b 2000");
  ASSERT_TRUE(pty.WaitFor("(*) 2000")) << pty.Seen();
  ASSERT_TRUE(pty.WaitFor(kPrompt)) << pty.Seen();
  pty.Type("o");
  EXPECT_TRUE(pty.WaitFor("settings saved in " + profile_)) << pty.Seen();
  EXPECT_EQ(Wait(child), 0);
  EXPECT_NE(pty.Seen().find("the settings live in " + profile_), std::string::npos) << pty.Seen();
  close(master);
  const std::string text = ReadFile(profile_);
  // The gain slider left alone: the gain of a missing profile, 2.0, stays.
  for (const char* line : {"Bandwidth=2000", "Amp=2000", "Correction=10075"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}
// A profile the save may not replace (read-only, or beyond 64 KB): the tool
// says so naming the file and the reason, exits 1, and the file stays.
TEST_F(TerminalSetup, TheSetupCommandReportsAFailedSaveAndKeepsTheOldProfile) {
  const struct {
    std::string contents;
    mode_t mode;
    const char* reason;
  } rows[] = {{"[Setup]\nBandwidth=500\n", 0444, "read-only"},
              {"[Setup]\nBandwidth=500\n" + std::string(70000, '#') + "\n", 0644, "64 KB"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    std::ofstream(profile_) << row.contents;
    ASSERT_EQ(chmod(profile_.c_str(), row.mode), 0);
    int master = -1;
    const pid_t child = StartToolSetup(&master);
    ASSERT_GE(child, 0);
    Pty pty(master);
    ASSERT_TRUE(pty.WaitFor(kPrompt)) << pty.Seen();
    pty.Type("b 2000");
    ASSERT_TRUE(pty.WaitFor(kPrompt)) << pty.Seen();
    pty.Type("o");
    EXPECT_TRUE(pty.WaitFor("settings not saved: " + profile_)) << pty.Seen();
    EXPECT_TRUE(pty.WaitFor("(the old profile is kept)")) << pty.Seen();
    EXPECT_EQ(Wait(child), 1);
    EXPECT_NE(pty.Seen().find(row.reason), std::string::npos) << pty.Seen();
    close(master);
    EXPECT_EQ(ReadFile(profile_), row.contents);
    chmod(profile_.c_str(), 0644);
    unlink(profile_.c_str());
  }
}
#endif

}  // namespace
