#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "module/ini_file_profile.h"
#include "module/mode_settings.h"
#include "module/settings_store.h"
#include "tests/reliability/host_session.h"

namespace {

// The eight settings as the profile stores them, so that values compare
// exactly and print readably.
struct Stored {
  int bandwidth, interleave, integration, correction, snr, conf, amp, filter;
  bool operator==(const Stored& o) const {
    return bandwidth == o.bandwidth && interleave == o.interleave && integration == o.integration &&
           correction == o.correction && snr == o.snr && conf == o.conf && amp == o.amp &&
           filter == o.filter;
  }
};

std::ostream& operator<<(std::ostream& out, const Stored& s) {
  return out << "{" << s.bandwidth << " " << s.interleave << " " << s.integration << " "
             << s.correction << " " << s.snr << " " << s.conf << " " << s.amp << " " << s.filter
             << "}";
}

int Rounded(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }

Stored StoredOf(const ModeSettings& s) {
  return Stored{s.bandwidth,
                s.interleave,
                s.integrationLength,
                Rounded(s.correctionFactor * 10000.0),
                Rounded(s.snrThreshold * 100.0),
                Rounded(s.confidenceThreshold * 100.0),
                Rounded(s.inputGain * 1000.0),
                s.filterAfterTransmit ? 1 : 0};
}

// What a load gives with no profile at all.
constexpr Stored kFallbacks{1000, 0, 32, 10075, 950, 20, 2000, 0};

// Every setting within the range a load accepts.
bool Valid(const Stored& s) {
  return (s.bandwidth == 500 || s.bandwidth == 1000 || s.bandwidth == 2000) &&
         (s.interleave == 0 || s.interleave == 1) && s.integration >= 32 && s.integration <= 64 &&
         s.correction >= 9000 && s.correction <= 11000 && s.snr >= 200 && s.snr <= 2400 &&
         s.conf >= 10 && s.conf <= 50 && s.amp >= 200 && s.amp <= 20000 &&
         (s.filter == 0 || s.filter == 1);
}

// A complete profile with no value at its fallback.
constexpr Stored kSaved{2000, 1, 48, 10123, 1250, 35, 4500, 1};

std::string ProfileText(const Stored& s) {
  std::ostringstream text;
  text << "[Setup]\nBandwidth=" << s.bandwidth << "\nInterleave=" << s.interleave
       << "\nIntegLen=" << s.integration << "\nCorrection=" << s.correction << "\nSNR=" << s.snr
       << "\nConf=" << s.conf << "\nAmp=" << s.amp << "\nFilterRXInteg=" << s.filter << "\n";
  return text.str();
}

ModeSettings SettingsOf(const Stored& s) {
  ModeSettings m;
  m.bandwidth = s.bandwidth;
  m.interleave = s.interleave;
  m.integrationLength = s.integration;
  m.correctionFactor = s.correction / 10000.0;
  m.snrThreshold = static_cast<float>(s.snr / 100.0);
  m.confidenceThreshold = static_cast<float>(s.conf / 100.0);
  m.inputGain = static_cast<float>(s.amp / 1000.0);
  m.filterAfterTransmit = s.filter == 1;
  return m;
}

// A load of the profile at `path`: fresh settings, then the reading.
Stored Load(const std::string& path) {
  ModeSettings settings;
  IniFileProfile profile(path.c_str());
  ReadSettings(profile, settings);
  return StoredOf(settings);
}

// 0 when the save reached the file, else -1 with the reason in `failure`.
int Save(const std::string& path, const Stored& s, std::string* failure = nullptr) {
  IniFileProfile profile(path.c_str());
  const int result = WriteSettings(profile, SettingsOf(s));
  if (failure != nullptr) *failure = profile.FailureReason();
  return result;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

// Runs `work` in a child process, without the privileges that let root read
// and write anything (the tests may run as root), and returns its exit
// status. `work` reports through its own result bytes.
template <typename Work>
int InChildWithoutPrivileges(Work work) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(work());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Profiles that hold nothing usable: every setting loads its fallback.
struct UnusableCase {
  const char* name;
  std::string contents;  // written as the profile; empty name means "no file"
};

TEST(SettingsSafety, UnusableProfilesLoadTheFallbacks) {
  std::string nul("[Setup]\nBandwidth=2000\n", 23);
  nul[9] = '\0';  // a NUL byte inside a key name
  const UnusableCase cases[] = {
      {"an empty file", ""},
      {"a cut-off section header", "[Set"},
      {"a section without a closing bracket", "[Setup\nBandwidth=2000\n"},
      {"values that are not numbers",
       "[Setup]\nBandwidth=abc\nIntegLen=\nCorrection=x1\nAmp=--5\nSNR=+\n"},
      {"numbers beyond 32 bits that wrap out of range",
       "[Setup]\nBandwidth=4294968296\nCorrection=99999999999999999999\nAmp=-4294967296\n"},
      {"the settings in another section", "[Other]\nBandwidth=2000\nInterleave=1\n"},
      {"a NUL byte among the keys", nul},
      {"bytes that are not text", std::string("\xff\xfe\x00\x01[Setup]\x80\x81=\x90\n", 16)},
  };
  ScratchFolder folder;
  const std::string path = folder.File("KQ_MT63");
  EXPECT_EQ(Load(path), kFallbacks) << "no file";
  for (const UnusableCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, c.contents);
    EXPECT_EQ(Load(path), kFallbacks);
  }
}

// A folder, a path through a file, a FIFO or a device where the profile
// should be. The FIFO is read in a child that an alarm ends, since a reader
// that opens it blocks until someone writes.
TEST(SettingsSafety, AProfilePathThatIsNoFileLoadsTheFallbacks) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir(folder.File("KQ_MT63").c_str(), 0700), 0);
  EXPECT_EQ(Load(folder.File("KQ_MT63")), kFallbacks) << "a directory";
  WriteBytes(folder.File("plain"), ProfileText(kSaved));
  EXPECT_EQ(Load(folder.File("plain/KQ_MT63")), kFallbacks) << "a path through a file";
  EXPECT_EQ(Load("/dev/null"), kFallbacks) << "a device";
  const std::string fifo = folder.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);
    _exit(Load(fifo) == kFallbacks ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a FIFO: the load blocked or did not give the fallbacks";
}

// A profile the process may not read. The check runs in a child without
// root's privileges, which would read it anyway.
TEST(SettingsSafety, AnUnreadableProfileLoadsTheFallbacks) {
  ScratchFolder folder;
  const std::string path = folder.File("KQ_MT63");
  WriteBytes(path, ProfileText(kSaved));
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  const int status = InChildWithoutPrivileges([&] {
    if (access(path.c_str(), R_OK) == 0) return 3;  // still readable: the case is not made
    return Load(path) == kFallbacks ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "1: not the fallbacks, 3: the file stayed readable";
}

// Every cut of a complete profile (as a crash of some other program that
// wrote it would leave it): every setting loads a valid value, and one whose
// line survived whole loads either its saved value or its fallback. A cut
// inside a number can leave a shorter valid number ("Amp=450" of 4500).
TEST(SettingsSafety, ATruncatedProfileLoadsValidSettings) {
  ScratchFolder folder;
  const std::string path = folder.File("KQ_MT63");
  const std::string whole = ProfileText(kSaved);
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    WriteBytes(path, whole.substr(0, cut));
    const Stored got = Load(path);
    EXPECT_TRUE(Valid(got)) << "cut at " << cut << " loads " << got;
    const int loaded[8] = {got.bandwidth, got.interleave, got.integration, got.correction,
                           got.snr,       got.conf,       got.amp,         got.filter};
    const int saved[8] = {kSaved.bandwidth,  kSaved.interleave, kSaved.integration,
                          kSaved.correction, kSaved.snr,        kSaved.conf,
                          kSaved.amp,        kSaved.filter};
    const int fallback[8] = {kFallbacks.bandwidth,  kFallbacks.interleave, kFallbacks.integration,
                             kFallbacks.correction, kFallbacks.snr,        kFallbacks.conf,
                             kFallbacks.amp,        kFallbacks.filter};
    // Line k + 1 of the file holds setting k; it is whole when its newline survived.
    std::size_t lineEnd = whole.find('\n');
    for (int k = 0; k < 8; ++k) {
      lineEnd = whole.find('\n', lineEnd + 1);
      if (cut <= lineEnd) break;
      EXPECT_TRUE(loaded[k] == saved[k] || loaded[k] == fallback[k])
          << "cut at " << cut << ", setting " << k << " loads " << loaded[k];
    }
  }
  WriteBytes(path, whole);
  EXPECT_EQ(Load(path), kSaved);
}

// Random bytes, and a huge file: the load finishes and every setting ends in
// its accepted range.
TEST(SettingsSafety, GarbageAndHugeProfilesLoadValidSettings) {
  ScratchFolder folder;
  const std::string path = folder.File("KQ_MT63");
  const std::uint32_t seed = 20240707;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  for (int trial = 0; trial < 50; ++trial) {
    std::string bytes(static_cast<std::size_t>(random() % 2000), '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    // Half the trials keep some structure for the parser to get into.
    if (trial % 2 == 1)
      bytes = "[Setup]\n" + bytes + "\nBandwidth=" + std::to_string(random() % 3000) + "\n";
    WriteBytes(path, bytes);
    const Stored got = Load(path);
    EXPECT_TRUE(Valid(got)) << "trial " << trial << " loads " << got;
  }

  // Junk as large as a profile may be: the load still ends valid.
  std::string junk(kMostProfileBytes - 200, '\x01');
  WriteBytes(path, junk + ProfileText(kSaved));
  EXPECT_TRUE(Valid(Load(path))) << "a large profile of junk";
}

// A profile larger than 64 KB is no profile of ours: it loads as missing and
// a save leaves it as it is, reporting why. Up to the limit it loads.
TEST(SettingsSafety, AProfileBeyondTheLimitReadsAsMissingAndIsNeverOverwritten) {
  ScratchFolder folder;
  const std::string path = folder.File("KQ_MT63");
  std::string padding;
  while (padding.size() < kMostProfileBytes) padding += "# a comment line that goes on and on\n";
  const std::string settings = ProfileText(kSaved);
  const std::string atLimit =
      padding.substr(0, kMostProfileBytes - settings.size() - 1) + "\n" + settings;
  ASSERT_EQ(atLimit.size(), kMostProfileBytes);
  WriteBytes(path, atLimit);
  EXPECT_EQ(Load(path), kSaved) << "exactly at the limit";

  const std::string beyond = "#" + atLimit;
  WriteBytes(path, beyond);
  EXPECT_EQ(Load(path), kFallbacks) << "one byte beyond the limit";
  std::string failure;
  EXPECT_EQ(Save(path, kSaved, &failure), -1);
  EXPECT_NE(failure.find(path), std::string::npos) << failure;
  EXPECT_NE(failure.find("64 KB"), std::string::npos) << failure;
  EXPECT_EQ(ReadBytes(path), beyond);
  EXPECT_EQ(FolderEntries(folder.path()), std::set<std::string>{"KQ_MT63"});
}

// A 1 GB sparse profile: the load reads at most the limit, so it takes no
// more than a few MB (measured as the peak resident size of a child that
// does nothing else), and a save leaves the file whole.
TEST(SettingsSafety, AGigabyteProfileLoadsTheFallbacksWithinAFewMegabytes) {
  ScratchFolder folder;
  const std::string path = folder.File("KQ_MT63");
  constexpr off_t kGigabyte = off_t{1} << 30;
  WriteBytes(path, ProfileText(kSaved));
  ASSERT_EQ(truncate(path.c_str(), kGigabyte), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const bool fallbacks = Load(path) == kFallbacks;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const long grownKb = after.ru_maxrss - before.ru_maxrss;
    std::printf("peak resident size grew by %ld kB during the load\n", grownKb);
    std::fflush(nullptr);
    _exit(!fallbacks ? 1 : grownKb > 4096 ? 2 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not the fallbacks, 2: more than 4 MB for the load";
  EXPECT_EQ(Save(path, kFallbacks), -1);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, kGigabyte);
}

// Saving into a profile that loads must leave one that loads, with the
// saved settings and the lines around them: odd comment lines (control
// bytes, both comment styles, the bytes a parser might use to escape one
// style as the other) must not turn into lines no parser accepts.
TEST(SettingsSafety, SavingKeepsAReadableProfileReadable) {
  const char* const kOddLines[] = {
      "#\x01 a comment that starts with a control byte",
      "#\x01#\x01 twice",
      "; a semicolon comment",
      ";\x01",
      "#;",
      "# \x02\x03 control bytes later in the comment",
  };
  ScratchFolder folder;
  const std::string path = folder.File("KQ_MT63");
  // What a save of kSaved stores (0.35 is held as a float just below it and
  // written as 34), from a save into a plain profile.
  Save(folder.File("plain"), kSaved);
  const Stored stored = Load(folder.File("plain"));
  for (const char* odd : kOddLines) {
    SCOPED_TRACE(Printable(odd));
    const std::string contents =
        "[Setup]\nIntegLen=48\n" + std::string(odd) + "\nInterleave=1\n[Other]\nKey=1\n";
    WriteBytes(path, contents);
    const Stored before = Load(path);
    ASSERT_EQ(before.integration, 48) << "the profile does not load to begin with";
    Save(path, kSaved);
    EXPECT_EQ(Load(path), stored) << "after saving, the file holds: " << Printable(ReadBytes(path));
    EXPECT_NE(ReadBytes(path).find(odd), std::string::npos) << "the odd line was not kept";
  }
}

// A write that fails leaves the old profile as it was and no stray file
// beside it: the file is replaced only by a complete new one. Full disk is
// simulated by a file size limit in a child process, a read-only folder by
// its permissions (in a child without root's privileges).
TEST(SettingsSafety, AFailedWriteLeavesTheOldProfileIntact) {
  struct WriteCase {
    const char* name;
    bool readOnlyFolder;
  };
  const WriteCase cases[] = {{"full disk", false}, {"read-only folder", true}};
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string path = folder.File("KQ_MT63");
    const std::string old = ProfileText(kSaved);
    WriteBytes(path, old);
    ASSERT_EQ(chmod(folder.path().c_str(), c.readOnlyFolder ? 0555 : 0777), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const int status = InChildWithoutPrivileges([&] {
      if (!c.readOnlyFolder) {
        // Writes past 16 bytes fail with EFBIG instead of raising SIGXFSZ.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
      }
      std::string failure;
      if (Save(path, kFallbacks, &failure) != -1) return 4;
      return failure.find(path) != std::string::npos ? 0 : 5;
    });
    ASSERT_EQ(status, 0)
        << "4: the save was reported as done, 5: the reason does not name the file";
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(FolderEntries(folder.path()), std::set<std::string>{"KQ_MT63"});
    EXPECT_EQ(Load(path), kSaved);
  }
}

// Two processes saving different settings at the same moment, again and
// again, while a third loads: every load sees a well-formed profile whose
// every setting holds one of the values that were ever saved, and no stray
// temporary file is left.
TEST(SettingsSafety, ConcurrentWritersNeverLeaveACorruptProfile) {
  ScratchFolder folder;
  const std::string path = folder.File("KQ_MT63");
  const Stored first{500, 0, 40, 9100, 300, 15, 1000, 0};
  const Stored second{2000, 1, 60, 10900, 2000, 45, 15000, 1};
  // What a save of each actually stores (the fractional settings are held
  // as floats and truncated on writing, so 0.45 may be stored as 44).
  Save(folder.File("first"), first);
  Save(folder.File("second"), second);
  const Stored written[] = {kSaved, Load(folder.File("first")), Load(folder.File("second"))};
  std::remove(folder.File("first").c_str());
  std::remove(folder.File("second").c_str());
  WriteBytes(path, ProfileText(kSaved));

  std::fflush(nullptr);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    if (writers[w] == 0) {
      for (int i = 0; i < 150; ++i) Save(path, w == 0 ? first : second);
      _exit(0);
    }
  }
  int loads = 0;
  std::string stranger;  // the first value that no one saved
  bool running = true;
  while (running) {
    const Stored got = Load(path);
    ++loads;
    const int fields[8] = {got.bandwidth, got.interleave, got.integration, got.correction,
                           got.snr,       got.conf,       got.amp,         got.filter};
    for (int k = 0; k < 8; ++k) {
      bool known = false;
      for (const Stored& s : written) {
        const int candidates[8] = {s.bandwidth, s.interleave, s.integration, s.correction,
                                   s.snr,       s.conf,       s.amp,         s.filter};
        known = known || fields[k] == candidates[k];
      }
      if (!known && stranger.empty()) {
        stranger = "load " + std::to_string(loads) + ": setting " + std::to_string(k) + " reads " +
                   std::to_string(fields[k]);
      }
    }
    int status = 0;
    running =
        waitpid(writers[0], &status, WNOHANG) == 0 || waitpid(writers[1], &status, WNOHANG) == 0;
  }
  for (pid_t writer : writers) {
    int status = 0;
    waitpid(writer, &status, 0);
  }
  std::printf("%d loads during the writes\n", loads);
  EXPECT_EQ(stranger, "");
  // Each save replaces the whole file at once, so the last one wins whole.
  const Stored last = Load(path);
  EXPECT_TRUE(last == written[1] || last == written[2]) << "after both: " << last;
  EXPECT_EQ(FolderEntries(folder.path()), std::set<std::string>{"KQ_MT63"});
}

// Two processes saving whole, different profiles again and again while this
// one loads 10 000 times: each load sees one save whole, never fields of two
// (every key is read from one snapshot of the file).
TEST(SettingsSafety, LoadsRacingTwoWritersNeverMixTwoSaves) {
  ScratchFolder folder;
  const std::string path = folder.File("KQ_MT63");
  const std::string stop = folder.File("stop");
  const Stored first{500, 0, 40, 9100, 300, 15, 1000, 0};
  const Stored second{2000, 1, 60, 10900, 2000, 45, 15000, 1};
  Save(folder.File("first"), first);
  Save(folder.File("second"), second);
  const Stored written[] = {Load(folder.File("first")), Load(folder.File("second"))};
  WriteBytes(path, ProfileText(written[0]));

  std::fflush(nullptr);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    if (writers[w] == 0) {
      while (access(stop.c_str(), F_OK) != 0) Save(path, w == 0 ? first : second);
      _exit(0);
    }
  }
  int mixed = 0;
  std::string example;
  for (int load = 0; load < 10000; ++load) {
    const Stored got = Load(path);
    if (!(got == written[0]) && !(got == written[1])) {
      if (mixed++ == 0) {
        std::ostringstream text;
        text << "load " << load << " gives " << got;
        example = text.str();
      }
    }
  }
  WriteBytes(stop, "");
  for (pid_t writer : writers) {
    int status = 0;
    waitpid(writer, &status, 0);
  }
  EXPECT_EQ(mixed, 0) << example;
}

// Saving through a symlink, onto a file with its own mode, onto one that is
// read-only: each row gives what the link and the file end as.
TEST(SettingsSafety, SavingKeepsLinksAndModesAndLeavesReadOnlyFilesAlone) {
  struct LinkCase {
    const char* name;
    const char* link;    // the profile path's symlink contents, or null for a plain file
    const char* target;  // the file behind it, relative to the folder; null: none
    mode_t mode;         // the target's mode before the save
    bool saved;          // the save succeeds and the target holds the new settings
  };
  const LinkCase cases[] = {
      {"a plain file of mode 0600", nullptr, "KQ_MT63", 0600, true},
      {"a plain file of mode 0640", nullptr, "KQ_MT63", 0640, true},
      {"a read-only file", nullptr, "KQ_MT63", 0444, false},
      {"a file nobody may write", nullptr, "KQ_MT63", 0400, false},
      {"an absolute symlink to a file", "@/real/settings.ini", "real/settings.ini", 0600, true},
      {"a relative symlink to a file", "real/settings.ini", "real/settings.ini", 0644, true},
      {"a symlink to a link to a file", "hop", "real/settings.ini", 0640, true},
      {"a symlink to a file not there yet", "real/new.ini", nullptr, 0, true},
      {"a symlink to a read-only file", "real/settings.ini", "real/settings.ini", 0444, false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string path = folder.File("KQ_MT63");
    ASSERT_EQ(mkdir(folder.File("real").c_str(), 0700), 0);
    std::string target = folder.File(c.target != nullptr ? c.target : "real/new.ini");
    if (c.target != nullptr) {
      WriteBytes(target, ProfileText(kFallbacks));
      ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    }
    if (c.link != nullptr) {
      std::string contents = c.link;
      if (contents[0] == '@') contents = folder.path() + contents.substr(1);
      if (contents == "hop") {
        ASSERT_EQ(symlink("real/settings.ini", folder.File("hop").c_str()), 0);
      }
      ASSERT_EQ(symlink(contents.c_str(), path.c_str()), 0);
    }
    const std::string before = ReadBytes(target);
    std::string failure;
    const int result = Save(path, kSaved, &failure);
    if (c.saved) {
      EXPECT_EQ(result, 0) << failure;
      EXPECT_EQ(Load(target), Load(path));
      EXPECT_EQ(Load(path).integration, kSaved.integration);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_NE(failure.find("read-only"), std::string::npos) << failure;
      EXPECT_EQ(ReadBytes(target), before);
    }
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(S_ISLNK(info.st_mode), c.link != nullptr) << "the link must stay a link";
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    if (c.target != nullptr) {
      EXPECT_EQ(info.st_mode & 07777, c.mode);
    }
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // No temporary file left anywhere.
    for (const std::string& sub : {folder.path(), folder.File("real")}) {
      for (const std::string& name : FolderEntries(sub))
        EXPECT_NE(name[0], '.') << sub << "/" << name;
    }
  }
}

// A symlink loop is no file: the save fails and says so.
TEST(SettingsSafety, ASymlinkLoopIsReportedAndChangesNothing) {
  ScratchFolder folder;
  const std::string path = folder.File("KQ_MT63");
  ASSERT_EQ(symlink("loop", path.c_str()), 0);
  ASSERT_EQ(symlink("KQ_MT63", folder.File("loop").c_str()), 0);
  EXPECT_EQ(Load(path), kFallbacks);
  std::string failure;
  EXPECT_EQ(Save(path, kSaved, &failure), -1);
  EXPECT_NE(failure.find(path), std::string::npos) << failure;
  EXPECT_EQ(FolderEntries(folder.path()), (std::set<std::string>{"KQ_MT63", "loop"}));
}

// A profile another user put first in a shared sticky folder (such as /tmp):
// this user's save fails and is reported; the other user's file stays. Run
// only as root, which can make a file of another user.
TEST(SettingsSafety, AnotherUsersProfileInAStickyFolderIsReportedNotReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  ScratchFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 01777), 0);
  const std::string path = folder.File("KQ_MT63");
  WriteBytes(path, ProfileText(kSaved));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const int status = InChildWithoutPrivileges([&] {
    std::string failure;
    if (Save(path, kFallbacks, &failure) != -1) return 4;
    return failure.find(path) != std::string::npos ? 0 : 5;
  });
  EXPECT_EQ(status, 0) << "4: reported as saved, 5: the reason does not name the file";
  EXPECT_EQ(ReadBytes(path), ProfileText(kSaved));
  EXPECT_EQ(FolderEntries(folder.path()), std::set<std::string>{"KQ_MT63"});
}

}  // namespace
