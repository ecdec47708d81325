// Where mt63 writes: every kind of thing an output path can name, as root,
// in a private mount namespace whose /dev and work folder are fresh tmpfs
// mounts (the real /dev is never in reach of the tool); the temporary file
// on every signal that ends the tool; WAV output at the format's limit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"
#include "tools/command_error.h"
#include "tools/sound_writer.h"

namespace {

// What a folder holds: name -> type, mode, device numbers or link target,
// and the bytes of regular files.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) continue;
    std::ostringstream text;
    text << std::oct << (status.st_mode & 07777) << std::dec << " ";
    if (S_ISLNK(status.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      text << "link " << std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
      text << (S_ISCHR(status.st_mode) ? "char " : "block ") << major(status.st_rdev) << ","
           << minor(status.st_rdev);
    } else if (S_ISFIFO(status.st_mode)) {
      text << "fifo";
    } else if (S_ISSOCK(status.st_mode)) {
      text << "socket";
    } else if (S_ISDIR(status.st_mode)) {
      text << "dir";
    } else {
      text << "file " << ReadWholeFile(path);
    }
    entries[name] = text.str();
  }
  closedir(dir);
  return entries;
}

struct Run {
  int exitCode = -1;
  std::string err;
};

// Runs the tool with standard error to a file and standard input from /dev/null's stand-in.
Run RunTool(const std::vector<std::string>& args, const std::string& errPath) {
  const pid_t child = fork();
  if (child == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0) _exit(126);
    dup2(err, 2);
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    std::string name = MT63_TOOL_PATH;
    argv.push_back(name.data());
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(MT63_TOOL_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Run run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = ReadWholeFile(errPath);
  unlink(errPath.c_str());
  return run;
}

bool IsWav(const std::string& path) {
  const WavInfo info = ReadWavInfo(path);
  return info.opened && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && info.frames > 0;
}

// The table, run inside the namespace; one report line per failed check.
// `dev` and `work` are the two tmpfs folders.
std::string RunTargetTable(const std::string& dev, const std::string& work) {
  std::ostringstream report;
  const std::string errPath = "/tmp/mt63_output_target_err." + std::to_string(getpid());
  struct Case {
    const char* name;
    const char* target;  // the output path
    void (*prepare)(const std::string& dev, const std::string& work);
    int exitCode;
    const char* mention;  // in standard error
    // What the target is afterwards (checked by `check`); every other entry
    // of both folders must be as it was.
    bool (*check)(const std::string& dev, const std::string& work);
    std::vector<std::string> changes;  // entries allowed to change ("dev/x", "work/x")
  };
  static const Case cases[] = {
      {"null device: written in place, stays the device",
       "DEV/null",
       [](const std::string& d, const std::string&) {
         mknod((d + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
       },
       0,
       "",
       [](const std::string& d, const std::string&) {
         struct stat s;
         return lstat((d + "/null").c_str(), &s) == 0 && S_ISCHR(s.st_mode) &&
                s.st_rdev == makedev(1, 3);
       },
       {}},
      {"full device: fails, stays the device",
       "DEV/full",
       [](const std::string& d, const std::string&) {
         mknod((d + "/full").c_str(), S_IFCHR | 0666, makedev(1, 7));
       },
       1,
       "No space left",
       [](const std::string& d, const std::string&) {
         struct stat s;
         return lstat((d + "/full").c_str(), &s) == 0 && S_ISCHR(s.st_mode) &&
                s.st_rdev == makedev(1, 7);
       },
       {}},
      {"block device: refused",
       "DEV/disk",
       [](const std::string& d, const std::string&) {
         mknod((d + "/disk").c_str(), S_IFBLK | 0660, makedev(7, 0));
       },
       1,
       "block device",
       [](const std::string&, const std::string&) { return true; },
       {}},
      {"link to a regular file: the file replaced, the link kept",
       "DEV/stdout",
       [](const std::string& d, const std::string& w) {
         WriteWholeFile(w + "/target.wav", "old contents");
         chmod((w + "/target.wav").c_str(), 0640);
         symlink((w + "/target.wav").c_str(), (d + "/stdout").c_str());
       },
       0,
       "",
       [](const std::string& d, const std::string& w) {
         struct stat s;
         char target[256] = "";
         const bool link = lstat((d + "/stdout").c_str(), &s) == 0 && S_ISLNK(s.st_mode) &&
                           readlink((d + "/stdout").c_str(), target, sizeof target - 1) > 0 &&
                           w + "/target.wav" == target;
         struct stat t;
         return link && IsWav(w + "/target.wav") && stat((w + "/target.wav").c_str(), &t) == 0 &&
                (t.st_mode & 07777) == 0640;
       },
       {"work/target.wav"}},
      {"relative link chain to a missing file: the file made, the links kept",
       "WORK/first",
       [](const std::string&, const std::string& w) {
         symlink("second", (w + "/first").c_str());
         symlink("made.wav", (w + "/second").c_str());
       },
       0,
       "",
       [](const std::string&, const std::string& w) { return IsWav(w + "/made.wav"); },
       {"work/made.wav"}},
      {"link to the null device: written in place through the link",
       "WORK/to-null",
       [](const std::string& d, const std::string& w) {
         mknod((d + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
         symlink((d + "/null").c_str(), (w + "/to-null").c_str());
       },
       0,
       "",
       [](const std::string&, const std::string&) { return true; },
       {}},
      {"FIFO with a WAV name: refused, a WAV needs seeking",
       "WORK/fifo",
       [](const std::string&, const std::string& w) { mkfifo((w + "/fifo").c_str(), 0600); },
       1,
       "seek",
       [](const std::string&, const std::string&) { return true; },
       {}},
      {"FIFO with a raw name: written in place",
       "WORK/fifo.raw",
       [](const std::string&, const std::string& w) { mkfifo((w + "/fifo.raw").c_str(), 0600); },
       0,
       "",
       [](const std::string&, const std::string&) { return true; },
       {}},
      {"directory: refused",
       "WORK/folder",
       [](const std::string&, const std::string& w) { mkdir((w + "/folder").c_str(), 0700); },
       1,
       "directory",
       [](const std::string&, const std::string&) { return true; },
       {}},
      {"read-only file: refused, even for root",
       "WORK/kept.wav",
       [](const std::string&, const std::string& w) {
         WriteWholeFile(w + "/kept.wav", "keep me");
         chmod((w + "/kept.wav").c_str(), 0444);
       },
       1,
       "read-only",
       [](const std::string&, const std::string&) { return true; },
       {}},
      {"socket: refused",
       "WORK/socket",
       [](const std::string&, const std::string& w) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", w.c_str());
         bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
         close(s);
       },
       1,
       "socket",
       [](const std::string&, const std::string&) { return true; },
       {}},
      {"regular file: replaced, its mode kept",
       "WORK/old.wav",
       [](const std::string&, const std::string& w) {
         WriteWholeFile(w + "/old.wav", "old");
         chmod((w + "/old.wav").c_str(), 0604);
       },
       0,
       "",
       [](const std::string&, const std::string& w) {
         struct stat s;
         return IsWav(w + "/old.wav") && stat((w + "/old.wav").c_str(), &s) == 0 &&
                (s.st_mode & 07777) == 0604;
       },
       {"work/old.wav"}},
      {"absent file in a missing folder: fails, nothing made",
       "WORK/nowhere/out.wav",
       [](const std::string&, const std::string&) {},
       1,
       "nowhere",
       [](const std::string&, const std::string&) { return true; },
       {}},
  };
  for (const Case& c : cases) {
    // A fresh pair of folders for every case.
    umount2(dev.c_str(), MNT_DETACH);
    umount2(work.c_str(), MNT_DETACH);
    if (mount("none", dev.c_str(), "tmpfs", 0, "size=4m") != 0 ||
        mount("none", work.c_str(), "tmpfs", 0, "size=16m") != 0) {
      report << c.name << ": cannot mount the folders: " << std::strerror(errno) << "\n";
      continue;
    }
    c.prepare(dev, work);
    std::string target = c.target;
    if (target.rfind("DEV/", 0) == 0) target = dev + target.substr(3);
    if (target.rfind("WORK/", 0) == 0) target = work + target.substr(4);
    const auto devBefore = Snapshot(dev);
    const auto workBefore = Snapshot(work);
    // A reader on a FIFO, so that opening it for writing does not block.
    int reader = -1;
    struct stat status;
    if (stat(target.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
      reader = open(target.c_str(), O_RDONLY | O_NONBLOCK);
    }
    // 2000 Hz mode: "hi" is 40 kB of samples, less than a FIFO holds.
    const Run run = RunTool({"tx", "-b", "2000", "-o", target, "hi"}, errPath);
    std::size_t piped = 0;
    if (reader >= 0) {
      char buffer[4096];
      for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
        piped += static_cast<std::size_t>(n);
      close(reader);
    }
    const auto devAfter = Snapshot(dev);
    const auto workAfter = Snapshot(work);
    std::ostringstream problems;
    if (run.exitCode != c.exitCode)
      problems << " exit " << run.exitCode << " instead of " << c.exitCode << ";";
    if (*c.mention != '\0' && run.err.find(c.mention) == std::string::npos) {
      problems << " message lacks '" << c.mention << "';";
    }
    if (c.exitCode != 0 && std::count(run.err.begin(), run.err.end(), '\n') != 1)
      problems << " not one line;";
    if (!c.check(dev, work)) problems << " the target is not as it should be;";
    if (std::string(c.target) == "WORK/fifo.raw" && piped != 2 * 50 * 400) {
      problems << " the FIFO carried " << piped << " bytes;";
    }
    const auto compare = [&](const std::map<std::string, std::string>& before,
                             const std::map<std::string, std::string>& after,
                             const std::string& prefix) {
      std::map<std::string, std::string> a = before;
      std::map<std::string, std::string> b = after;
      for (const std::string& change : c.changes) {
        if (change.rfind(prefix + "/", 0) == 0) {
          a.erase(change.substr(prefix.size() + 1));
          b.erase(change.substr(prefix.size() + 1));
        }
      }
      for (const auto& [name, what] : b) {
        if (a.count(name) == 0)
          problems << " " << prefix << "/" << name << " appeared;";
        else if (a[name] != what)
          problems << " " << prefix << "/" << name << " changed;";
      }
      for (const auto& [name, what] : a) {
        if (b.count(name) == 0) problems << " " << prefix << "/" << name << " vanished;";
      }
    };
    compare(devBefore, devAfter, "dev");
    compare(workBefore, workAfter, "work");
    if (!problems.str().empty())
      report << c.name << ":" << problems.str() << " (" << run.err << ")\n";
  }
  umount2(dev.c_str(), MNT_DETACH);
  umount2(work.c_str(), MNT_DETACH);
  return report.str();
}

// Exit status of the namespace child when namespaces are not available.
constexpr int kNoNamespace = 77;

TEST(OutputTargetTest, EveryKindOfTargetEndsAsTheTableSays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace and device nodes";
  Scratch scratch;
  const std::string dev = scratch.Path("dev");
  const std::string work = scratch.Path("work");
  mkdir(dev.c_str(), 0755);
  mkdir(work.c_str(), 0755);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    // Mounts made from here on are this process's own and vanish with it.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(kNoNamespace);
    }
    // The tool's own /dev is a tmpfs too, so that even a mistaken default
    // could not reach a real device.
    if (mount("none", "/dev", "tmpfs", 0, "size=1m") != 0) _exit(kNoNamespace);
    const std::string text = RunTargetTable(dev, work);
    if (write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
    _exit(0);
  }
  close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "private mount namespaces are not available here";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "") << text;
}

// A signal that ends the tool while it writes (here: while it waits for
// more text on standard input, its temporary file open beside the output)
// removes the temporary file, and the tool dies of that signal.
TEST(OutputTargetTest, TemporaryFileIsRemovedOnEverySignal) {
  const int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGPIPE, SIGXFSZ, SIGUSR1,  SIGUSR2,
                         SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGRTMIN, SIGRTMAX};
  for (int signalNumber : signals) {
    SCOPED_TRACE(strsignal(signalNumber));
    Scratch scratch;
    int text[2];
    ASSERT_EQ(pipe(text), 0);
    const pid_t child = fork();
    if (child == 0) {
      // Default dispositions and an empty mask, whatever the test runner has.
      for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      close(text[1]);
      dup2(text[0], 0);
      if (chdir(scratch.directory.c_str()) != 0) _exit(126);
      setenv("KQ_MT63_PROFILE", scratch.profile.c_str(), 1);
      execl(MT63_TOOL_PATH, MT63_TOOL_PATH, "tx", "-o", "out.wav", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(text[0]);
    ASSERT_EQ(write(text[1], "first words ", 12), 12);
    // Wait for the temporary file (at most 10 s).
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i) {
      for (const std::string& name : scratch.Files())
        seen = seen || name.rfind(".out.wav.", 0) == 0;
      if (!seen) usleep(10000);
    }
    EXPECT_TRUE(seen);
    kill(child, signalNumber);
    int status = 0;
    waitpid(child, &status, 0);
    close(text[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    EXPECT_EQ(scratch.Files(), std::vector<std::string>{});
  }
}

// A WAV file expected to pass the format's limit is written as RF64 from
// the start; one that passes it unannounced fails at the limit, before its
// size fields wrap, and leaves nothing. The limit is lowered to 64 kB here
// (the real one is 4 GB) so that the test writes little.
TEST(OutputTargetTest, WavBeyondItsLimitIsRf64OrRefused) {
  Scratch scratch;
  constexpr long long kLimit = 1 << 16;
  const std::vector<short> block(4096, 1000);
  const long long frames = kLimit;  // 128 kB of 16-bit samples
  {
    SoundWriter writer(scratch.Path("big.wav"), 8000, SoundWriter::Sample::kPcm16, frames, kLimit);
    EXPECT_EQ(writer.format(), SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    for (long long done = 0; done < frames; done += static_cast<long long>(block.size())) {
      writer.Write(block.data(), block.size());
    }
    writer.Commit();
  }
  const WavInfo info = ReadWavInfo(scratch.Path("big.wav"));
  EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.frames, frames);
  EXPECT_EQ(ReadWholeFile(scratch.Path("big.wav")).substr(0, 4), "RF64");

  // Expected to fit: plain WAV, byte for byte what a short file always was.
  {
    SoundWriter writer(scratch.Path("small.wav"), 8000, SoundWriter::Sample::kPcm16, 1000, kLimit);
    EXPECT_EQ(writer.format(), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  }
  EXPECT_EQ(scratch.Files(), std::vector<std::string>{"big.wav"});

  // Unknown length, then more than fits: refused at the limit.
  bool refused = false;
  try {
    SoundWriter writer(scratch.Path("grown.wav"), 8000, SoundWriter::Sample::kPcm16, -1, kLimit);
    for (long long done = 0; done < frames; done += static_cast<long long>(block.size())) {
      writer.Write(block.data(), block.size());
    }
    writer.Commit();
  } catch (const CommandError& error) {
    refused = std::string(error.what()).find("grown.wav") != std::string::npos;
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(scratch.Files(), std::vector<std::string>{"big.wav"});
}

// The tool at the real limit: 100000 idle symbols at 384000 Hz are 7.7 GB
// of samples, which it announces as RF64 before it writes; a file-size
// limit then stops it (SIGXFSZ) and its temporary file goes with it.
TEST(OutputTargetTest, TxAnnouncesRf64ForOutputBeyondFourGigabytes) {
  Scratch scratch;
  const ToolResult run =
      scratch.Shell("ulimit -f 2048; exec \"$MT63\" tx -r 384000 --idle 100000 -o huge.wav A");
  EXPECT_EQ(run.exitCode, 128 + SIGXFSZ) << run.err;
  EXPECT_NE(run.err.find("RF64"), std::string::npos) << run.err;
  EXPECT_EQ(scratch.Files(), std::vector<std::string>{});
}

}  // namespace
