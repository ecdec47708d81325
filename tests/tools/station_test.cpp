// The mt63 tool on sound devices and a transmitter: a PulseAudio server of
// the test's own with null sinks (what is played into NAME comes back from
// NAME.monitor), hamlib's rigctld with its dummy rig on a loopback port,
// the station driven through a pseudo-terminal, and the waterfall's pixels.

#include <arpa/inet.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/child_process.h"
#include "tests/tools/sound_server.h"
#include "tests/tools/tool_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDeviceRate = 48000;

// Seconds of a transmission of `characters` bytes, short interleave: a
// symbol per byte and a flush of 48, each 800000 / B samples at 8000 Hz.
double TransmitSeconds(int characters, int bandwidth) {
  return (characters + 48) * 100.0 / bandwidth;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

#define START_SOUND_SERVER(server, scratch, ...)                                         \
  if (!ProgramInstalled("pulseaudio") || !ProgramInstalled("pactl")) {                   \
    GTEST_SKIP() << "pulseaudio is not installed (scripts/install-deps.sh installs it)"; \
  }                                                                                      \
  ASSERT_TRUE(server.Start(scratch.directory, {__VA_ARGS__})) << server.problem

// A recording of a sink's monitor through parec, as raw samples at 48000 Hz.
class Recording {
 public:
  // A short `latencyMs` keeps the time line close to the sound's; a long
  // one keeps a loaded machine from dropping samples out of the recording.
  bool Start(const Scratch& scratch, const std::string& sink, int latencyMs = 200) {
    path_ = scratch.Path(sink + ".raw");
    if (!parec_.Start("/usr/bin/parec",
                      {"-d", sink + ".monitor", "--raw", "--format=s16le", "--rate=48000",
                       "--channels=1", "--latency-msec=" + std::to_string(latencyMs)},
                      scratch.directory, path_, scratch.Path(sink + ".parec.err"))) {
      return false;
    }
    // The recording's time line: the moment its first bytes had arrived,
    // less the time they cover.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
      const std::size_t bytes = ReadWholeFile(path_).size();
      if (bytes > 0) {
        start = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(bytes / 2.0 / kDeviceRate));
        return true;
      }
      Sleep(0.005);
    }
    return false;
  }
  std::vector<short> Stop() {
    parec_.Signal(SIGINT);
    parec_.Wait(5.0);
    const std::string bytes = ReadWholeFile(path_);
    std::vector<short> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<short>(static_cast<unsigned char>(bytes[2 * i]) |
                                      static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return samples;
  }
  Clock::time_point start;

 private:
  std::string path_;
  ChildProcess parec_;
};

// First and last sample that is not silence, -1 when all is.
std::pair<long, long> SoundSpan(const std::vector<short>& samples) {
  long first = -1, last = -1;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != 0) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
    }
  }
  return {first, last};
}

// The longest run of silent samples between the first and the last sound.
long LongestGap(const std::vector<short>& samples) {
  const auto [first, last] = SoundSpan(samples);
  long longest = 0, run = 0;
  for (long i = first; i >= 0 && i <= last; ++i) {
    run = samples[static_cast<std::size_t>(i)] == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// rigctld with hamlib's dummy rig on a free loopback port, asked about its
// PTT over its own protocol ("t" answers 0 or 1).
class DummyRig {
 public:
  bool Start(const Scratch& scratch) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(probe);
      return false;
    }
    port = ntohs(address.sin_port);
    close(probe);
    if (!rigctld_.Start("/usr/bin/rigctld",
                        {"-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", std::to_string(port)},
                        scratch.directory, scratch.Path("rigctld.out"),
                        scratch.Path("rigctld.err"))) {
      return false;
    }
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
      if (Connect()) return true;
      Sleep(0.02);
    }
    return false;
  }
  ~DummyRig() {
    if (socket_ >= 0) close(socket_);
  }
  // 1 keyed, 0 released, -1 no answer.
  int Ptt() {
    if (socket_ < 0 && !Connect()) return -1;
    if (write(socket_, "t\n", 2) != 2) return -1;
    char answer[64];
    std::size_t have = 0;
    while (have < sizeof answer - 1) {
      const ssize_t n = read(socket_, answer + have, 1);
      if (n <= 0) return -1;
      if (answer[have++] == '\n') break;
    }
    answer[have] = '\0';
    return answer[0] == '1' ? 1 : answer[0] == '0' ? 0 : -1;
  }
  std::string Address() const { return "rigctld:127.0.0.1:" + std::to_string(port); }
  int port = 0;

 private:
  bool Connect() {
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    close(socket_);
    socket_ = -1;
    return false;
  }
  ChildProcess rigctld_;
  int socket_ = -1;
};

// PTT state polled every few milliseconds on a thread while a command runs.
struct PttTrace {
  std::vector<std::pair<double, int>> polls;  // seconds since `start`, state
  double FirstOn() const {
    for (const auto& [t, on] : polls)
      if (on == 1) return t;
    return -1.0;
  }
  // The first poll after keying that found it released.
  double FirstOffAfterOn() const {
    bool on = false;
    for (const auto& [t, state] : polls) {
      on = on || state == 1;
      if (on && state == 0) return t;
    }
    return -1.0;
  }
};

}  // namespace

// tx --device plays into a null sink while rx --device decodes its monitor:
// the text comes back whole in every bandwidth (the three run at once, one
// sink each), with no underrun or overrun reported.
TEST(StationTest, DeviceLoopbackDecodesEveryBandwidth) {
  Scratch scratch;
  SoundServer server;
  START_SOUND_SERVER(server, scratch, "s500", "s1000", "s2000");
  const std::string text = "N0CALL 73";
  const int bandwidths[] = {500, 1000, 2000};
  ChildProcess rx[3], tx[3];
  for (int i = 0; i < 3; ++i) {
    const std::string b = std::to_string(bandwidths[i]);
    const double seconds = TransmitSeconds(static_cast<int>(text.size()), bandwidths[i]) + 1.5;
    ASSERT_TRUE(rx[i].Start(MT63_TOOL_PATH,
                            {"rx", "--device", "pulse:s" + b + ".monitor", "-b", b, "--short",
                             "--seconds", std::to_string(seconds)},
                            scratch.directory, scratch.Path("rx" + b + ".out"),
                            scratch.Path("rx" + b + ".err")));
  }
  Sleep(0.5);
  for (int i = 0; i < 3; ++i) {
    const std::string b = std::to_string(bandwidths[i]);
    ASSERT_TRUE(tx[i].Start(
        MT63_TOOL_PATH, {"tx", "--device", "pulse:s" + b, "-b", b, "--short", text},
        scratch.directory, scratch.Path("tx" + b + ".out"), scratch.Path("tx" + b + ".err")));
  }
  for (int i = 0; i < 3; ++i) {
    const std::string b = std::to_string(bandwidths[i]);
    SCOPED_TRACE(b + " Hz");
    EXPECT_EQ(tx[i].Wait(30.0), 0) << ReadWholeFile(scratch.Path("tx" + b + ".err"));
    EXPECT_EQ(rx[i].Wait(30.0), 0) << ReadWholeFile(scratch.Path("rx" + b + ".err"));
    EXPECT_NE(ReadWholeFile(scratch.Path("rx" + b + ".out")).find(text), std::string::npos)
        << ReadWholeFile(scratch.Path("rx" + b + ".out"));
    const std::string trouble = ReadWholeFile(scratch.Path("tx" + b + ".err")) +
                                ReadWholeFile(scratch.Path("rx" + b + ".err"));
    EXPECT_EQ(trouble.find("underrun"), std::string::npos) << trouble;
    EXPECT_EQ(trouble.find("overrun"), std::string::npos) << trouble;
  }
}

// Live sending with the text arriving in pauses: the sink gets one
// unbroken signal from the first sample to the last (idle symbols fill the
// pauses; no silent stretch even a tenth of a 20 ms block long), and the
// recording decodes to every line.
TEST(StationTest, LiveTransmissionFillsPausesWithoutAGap) {
  Scratch scratch;
  SoundServer server;
  START_SOUND_SERVER(server, scratch, "air");
  Recording recording;
  ASSERT_TRUE(recording.Start(scratch, "air"));
  ChildProcess tx;
  // The sink runs exactly at 48000 Hz: no sound-card correction.
  ASSERT_TRUE(tx.Start(MT63_TOOL_PATH,
                       {"tx", "--device", "pulse:air", "-b", "2000", "--short", "-c", "1.0"},
                       scratch.directory, scratch.Path("tx.out"), scratch.Path("tx.err")));
  tx.Write("first line\n");
  Sleep(1.5);
  tx.Write("second line\n");
  Sleep(1.5);
  tx.Write("third line\n");
  tx.CloseInput();
  ASSERT_EQ(tx.Wait(20.0), 0) << ReadWholeFile(scratch.Path("tx.err"));
  EXPECT_EQ(ReadWholeFile(scratch.Path("tx.err")), "");  // no underrun
  Sleep(0.3);
  const std::vector<short> samples = recording.Stop();
  const auto [first, last] = SoundSpan(samples);
  ASSERT_GE(first, 0) << "nothing reached the sink";
  // Three pauses' worth of idle and the flush: at least the 3 s of pauses.
  EXPECT_GT(last - first, 3 * kDeviceRate);
  EXPECT_LT(LongestGap(samples), kDeviceRate / 500) << "a gap in the signal";
  ASSERT_TRUE(WriteWav(scratch.Path("air.wav"), kDeviceRate, samples));
  const ToolResult rx = scratch.Run({"rx", "-b", "2000", "--short", "air.wav"});
  ASSERT_EQ(rx.exitCode, 0) << rx.err;
  for (const char* line : {"first line", "second line", "third line"})
    EXPECT_NE(rx.out.find(line), std::string::npos) << rx.out;
}

// A transmitter held up (SIGSTOP) for longer than the device's buffer
// lets the device run dry: that underrun is counted and reported on one
// line naming the device, and the run still ends normally.
TEST(StationTest, AnUnderrunIsReported) {
  Scratch scratch;
  SoundServer server;
  START_SOUND_SERVER(server, scratch, "air");
  ChildProcess tx;
  ASSERT_TRUE(tx.Start(MT63_TOOL_PATH, {"tx", "--device", "pulse:air", "-b", "2000", "--short"},
                       scratch.directory, scratch.Path("tx.out"), scratch.Path("tx.err")));
  tx.Write("held up\n");
  Sleep(1.0);
  tx.Signal(SIGSTOP);
  Sleep(1.5);
  tx.Signal(SIGCONT);
  Sleep(0.5);
  tx.CloseInput();
  ASSERT_EQ(tx.Wait(20.0), 0);
  const std::string err = ReadWholeFile(scratch.Path("tx.err"));
  // The stop makes one gap; a heavily loaded machine can add a real one of
  // its own, which must then be counted in the same line.
  const std::string prefix = "mt63 tx: device 'pulse:air': ";
  bool reported = err == prefix + "1 underrun (a gap in the sound)\n";
  for (int n = 2; n <= 9; ++n) {
    reported = reported || err == prefix + std::to_string(n) + " underruns (gaps in the sound)\n";
  }
  EXPECT_TRUE(reported) << err;
  EXPECT_EQ(CountOf(err, "\n"), 1) << err;
}

// VOX: no control line, the transmission opens with idle symbols (10 by
// default, or --lead-in) so that the radio has keyed itself before the
// text: the sound lasts that many symbols longer and still decodes whole.
TEST(StationTest, VoxLeadInLengthensTheTransmissionBeforeTheText) {
  Scratch scratch;
  SoundServer server;
  START_SOUND_SERVER(server, scratch, "air");
  const std::string text = "VOX";
  struct Case {
    std::vector<std::string> extra;
    int leadIn;
  };
  const Case cases[] = {{{}, 0}, {{"--ptt", "vox"}, 10}, {{"--ptt", "vox", "--lead-in", "30"}, 30}};
  double plain = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.leadIn << " symbols of lead-in");
    Recording recording;
    ASSERT_TRUE(recording.Start(scratch, "air"));
    std::vector<std::string> args = {"tx",   "--device", "pulse:air", "-b",
                                     "2000", "--short",  "-c",        "1.0"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(text);
    const ToolResult tx = scratch.Run(args);
    ASSERT_EQ(tx.exitCode, 0) << tx.err;
    Sleep(0.2);
    const std::vector<short> samples = recording.Stop();
    const auto [first, last] = SoundSpan(samples);
    ASSERT_GE(first, 0);
    // Against the run without lead-in: 0.05 s a symbol in the 2000 Hz
    // mode, with a symbol's worth of slack for the quiet edges of the first
    // and last symbols.
    const double seconds = static_cast<double>(last - first) / kDeviceRate;
    if (c.leadIn == 0) plain = seconds;
    EXPECT_NEAR(seconds - plain, c.leadIn * 0.05, 0.05);
    ASSERT_TRUE(WriteWav(scratch.Path("vox.wav"), kDeviceRate, samples));
    const ToolResult rx = scratch.Run({"rx", "-b", "2000", "--short", "vox.wav"});
    EXPECT_NE(rx.out.find(text), std::string::npos) << rx.out;
  }
}

// PTT through rigctld, polled on the dummy rig: keyed before the first
// sample reaches the sink (a 300 ms key delay makes the order plain), still
// keyed when the last one has been played, and released after a normal end,
// after an error (standard input that cannot be read, found once keyed) and
// after SIGTERM during a live transmission.
TEST(StationTest, RigctldPttSpansTheTransmissionAndIsReleasedOnEveryExit) {
  if (!ProgramInstalled("rigctld")) GTEST_SKIP() << "rigctld is not installed (libhamlib-utils)";
  Scratch scratch;
  SoundServer server;
  START_SOUND_SERVER(server, scratch, "air");
  DummyRig rig;
  ASSERT_TRUE(rig.Start(scratch)) << ReadWholeFile(scratch.Path("rigctld.err"));
  ASSERT_EQ(rig.Ptt(), 0);

  struct Case {
    const char* name;
    bool stdinIsFolder;
    bool terminate;
    int exitCode;
  };
  const Case cases[] = {
      {"normal end", false, false, 0},
      {"error after keying", true, false, 1},
      {"SIGTERM", false, true, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording recording;
    ASSERT_TRUE(recording.Start(scratch, "air", 10));
    std::vector<std::string> args = {"tx",      "--device", "pulse:air",   "-b",          "2000",
                                     "--short", "--ptt",    rig.Address(), "--key-delay", "300"};
    if (c.stdinIsFolder) {
      args = {"-c", "exec \"$MT63\" \"$@\" < " + scratch.directory, "sh"};
      for (const char* a : {"tx", "--device", "pulse:air", "-b", "2000", "--short", "--ptt"})
        args.push_back(a);
      // Keyed for 300 ms before the input is first read: long enough to be seen.
      for (const std::string& a : {rig.Address(), std::string("--key-delay"), std::string("300")})
        args.push_back(a);
    } else if (!c.terminate) {
      args.push_back("PTT test");
    }
    setenv("MT63", MT63_TOOL_PATH, 1);
    ChildProcess tx;
    ASSERT_TRUE(tx.Start(c.stdinIsFolder ? "/bin/sh" : MT63_TOOL_PATH, args, scratch.directory,
                         scratch.Path("tx.out"), scratch.Path("tx.err")));
    PttTrace trace;
    bool signalled = false;
    while (tx.Running() && SecondsSince(recording.start) < 20.0) {
      trace.polls.push_back({SecondsSince(recording.start), rig.Ptt()});
      if (c.terminate && !signalled && SecondsSince(recording.start) > 2.0)
        tx.Signal(SIGTERM), signalled = true;
      Sleep(0.003);
    }
    const int exitCode = tx.Wait(5.0);
    const std::string err = ReadWholeFile(scratch.Path("tx.err"));
    EXPECT_EQ(exitCode, c.exitCode) << err;
    EXPECT_EQ(rig.Ptt(), 0) << "the transmitter was left keyed";
    EXPECT_GE(trace.FirstOn(), 0.0) << "never keyed";
    if (c.stdinIsFolder) {
      EXPECT_NE(err.find("standard input"), std::string::npos) << err;
    }
    Sleep(0.2);
    const std::vector<short> samples = recording.Stop();
    if (c.exitCode != 0) continue;
    const auto [first, last] = SoundSpan(samples);
    ASSERT_GE(first, 0) << "nothing reached the sink";
    const double firstSeconds = static_cast<double>(first) / kDeviceRate;
    const double lastSeconds = static_cast<double>(last) / kDeviceRate;
    std::printf("keyed at %.3f s, first sample at %.3f s, last at %.3f s, released at %.3f s\n",
                trace.FirstOn(), firstSeconds, lastSeconds, trace.FirstOffAfterOn());
    EXPECT_LT(trace.FirstOn(), firstSeconds - 0.1);
    // The recording's clock runs up to its delivery latency (10 ms asked)
    // late; 30 ms covers that, far less than the playback buffer that a
    // release at the last write would cut off.
    EXPECT_GT(trace.FirstOffAfterOn(), lastSeconds - 0.03);
    // And all of it was played: 8 characters and the flush, less a symbol
    // for the quiet edges of the first and the last.
    EXPECT_NEAR(lastSeconds - firstSeconds, TransmitSeconds(8, 2000) - 0.025, 0.05);
  }
}

// PTT on a serial line's RTS or DTR, through a pseudo-terminal whose
// modem lines a preloaded stand-in for the driver keeps and writes to a
// file (a pseudo-terminal has none of its own): the chosen line goes up
// while the transmission runs, the other stays down, and both are down
// after a normal end, an error found once keyed, and SIGTERM.
TEST(StationTest, SerialPttRaisesTheChosenLineAndDropsItOnEveryExit) {
  Scratch scratch;
  SoundServer server;
  START_SOUND_SERVER(server, scratch, "air");
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string pty = ptsname(terminal);
  const std::string linesPath = scratch.Path("lines");
  setenv("MT63_TEST_MODEM_LINES", linesPath.c_str(), 1);
  setenv("LD_PRELOAD", MT63_MODEM_LINES_SHIM, 1);
  // A sanitizer build wants its runtime first; the stand-in does not disturb it.
  const char* asan = getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS",
         (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
  setenv("MT63", MT63_TOOL_PATH, 1);
  struct Case {
    const char* line;
    const char* how;  // "text", "folder" (standard input unreadable), "term"
    int exitCode;
  };
  const Case cases[] = {
      {"rts", "text", 0}, {"dtr", "text", 0}, {"rts", "folder", 1}, {"dtr", "term", 128 + SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + ", " + c.how);
    unlink(linesPath.c_str());
    const std::string ptt = "serial:" + pty + ":" + c.line;
    // Keyed for 200 ms before the input is first read: long enough to be seen.
    std::string script =
        "exec \"$MT63\" tx --device pulse:air -b 2000 --short --key-delay 200 --ptt " + ptt;
    if (std::string(c.how) == "text") script += " 'serial PTT'";
    if (std::string(c.how) == "folder") script += " < " + scratch.directory;
    ChildProcess tx;
    ASSERT_TRUE(tx.Start("/bin/sh", {"-c", script}, scratch.directory, scratch.Path("tx.out"),
                         scratch.Path("tx.err")));
    const std::string up = std::string(c.line) == "rts" ? "RTS=1 DTR=0\n" : "RTS=0 DTR=1\n";
    bool sawUp = false, sawOther = false;
    const auto start = Clock::now();
    while (tx.Running() && SecondsSince(start) < 20.0) {
      const std::string state = ReadWholeFile(linesPath);
      sawUp = sawUp || state == up;
      sawOther = sawOther || (!state.empty() && state != up && state != "RTS=0 DTR=0\n");
      if (std::string(c.how) == "term" && SecondsSince(start) > 1.5) tx.Signal(SIGTERM);
      Sleep(0.005);
    }
    EXPECT_EQ(tx.Wait(5.0), c.exitCode) << ReadWholeFile(scratch.Path("tx.err"));
    EXPECT_TRUE(sawUp) << "the line never went up";
    EXPECT_FALSE(sawOther);
    EXPECT_EQ(ReadWholeFile(linesPath), "RTS=0 DTR=0\n") << "the transmitter was left keyed";
  }
  unsetenv("LD_PRELOAD");
  close(terminal);
}

// Failures: one line naming the device or the transmitter control and the
// problem, a non-zero exit, and the rig left released.
TEST(StationTest, DeviceAndKeyingFailuresAreOneLine) {
  Scratch scratch;
  SoundServer server;
  START_SOUND_SERVER(server, scratch, "air");
  DummyRig rig;
  const bool haveRig = ProgramInstalled("rigctld") && rig.Start(scratch);
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string pty = ptsname(terminal);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string named;
  };
  std::vector<Case> cases = {
      {{"tx", "--device", "no such card", "hi"}, 1, "'no such card': no such device"},
      {{"tx", "--device", "pulse:nosink", "hi"}, 1, "'pulse:nosink'"},
      {{"rx", "--device", "pulse:nosource", "--seconds", "1"}, 1, "'pulse:nosource'"},
      {{"tx", "--device", "pulse:air", "--ptt", "rigctld:127.0.0.1:1", "hi"},
       1,
       "rigctld at 127.0.0.1:1: not answering"},
      {{"tx", "--device", "pulse:air", "--ptt", "serial:/nonexistent/ttyS9:rts", "hi"},
       1,
       "serial port /nonexistent/ttyS9"},
      // A pseudo-terminal has no modem control lines to key with.
      {{"tx", "--device", "pulse:air", "--ptt", "serial:" + pty + ":dtr", "hi"},
       1,
       "serial port " + pty + " (DTR)"},
      {{"tx", "--device", "pulse:air", "--ptt", "serial:" + pty + ":cts", "hi"}, 2, "--ptt"},
      {{"tx", "--ptt", "vox", "hi"}, 2, "--device"},
      {{"station", "--capture", "pulse:air.monitor", "--playback", "pulse:nosink"},
       1,
       "'pulse:nosink'"},
  };
  if (haveRig) {
    cases.push_back(
        {{"tx", "--device", "pulse:nosink", "--ptt", rig.Address(), "hi"}, 1, "'pulse:nosink'"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const ToolResult result = scratch.Run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(CountOf(result.err, "\n"), 1) << result.err;
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    if (haveRig) {
      EXPECT_EQ(rig.Ptt(), 0);
    }
  }
  close(terminal);
}

// mt63 station through a pseudo-terminal on one null sink (its own
// playback comes back on the monitor it listens to, as an echo would): a
// message from another transmitter appears with its heading (UTC time,
// mode, SNR, offset); a typed line goes out and another receiver decodes
// it; the station does not show or log its own transmission as received.
TEST(StationTest, StationReceivesAndSendsATypedLineWithoutItsOwnEcho) {
  Scratch scratch;
  SoundServer server;
  START_SOUND_SERVER(server, scratch, "air");
  ChildProcess station;
  ASSERT_TRUE(station.Start(MT63_TOOL_PATH,
                            {"station", "--capture", "pulse:air.monitor", "--playback", "pulse:air",
                             "-b", "2000", "--short", "--log", "station.log"},
                            scratch.directory, "", scratch.Path("station.err"), true));
  std::string screen;
  Sleep(1.0);
  const ToolResult cq =
      scratch.Run({"tx", "--device", "pulse:air", "-b", "2000", "--short", "CQ CQ de N0CALL K"});
  ASSERT_EQ(cq.exitCode, 0) << cq.err;
  for (int i = 0; i < 80 && screen.find("N0CALL K") == std::string::npos; ++i)
    Sleep(0.05), screen += station.ReadTerminal();
  EXPECT_NE(screen.find("N0CALL K"), std::string::npos) << screen;
  // The heading: "[2026-12-24T18:41:26Z MT63-2000 short, SNR +32.4 dB, offset +0.0 Hz]".
  const std::size_t heading = screen.find(" MT63-2000 short, SNR ");
  ASSERT_NE(heading, std::string::npos) << screen;
  EXPECT_EQ(screen[heading - 1], 'Z');
  EXPECT_LT(heading, screen.find("N0CALL K"));

  ChildProcess rx;
  ASSERT_TRUE(
      rx.Start(MT63_TOOL_PATH,
               {"rx", "--device", "pulse:air.monitor", "-b", "2000", "--short", "--seconds", "6"},
               scratch.directory, scratch.Path("rx.out"), scratch.Path("rx.err")));
  Sleep(0.3);
  station.Write("N0CALL de K1ABC hello\r");
  ASSERT_EQ(rx.Wait(20.0), 0) << ReadWholeFile(scratch.Path("rx.err"));
  EXPECT_NE(ReadWholeFile(scratch.Path("rx.out")).find("N0CALL de K1ABC hello"), std::string::npos)
      << ReadWholeFile(scratch.Path("rx.out"));
  Sleep(2.0);
  screen += station.ReadTerminal();
  station.Write("\x04");
  EXPECT_EQ(station.Wait(10.0), 0) << ReadWholeFile(scratch.Path("station.err"));
  screen += station.ReadTerminal();
  // Once, where it was typed; never again as received text.
  EXPECT_EQ(CountOf(screen, "K1ABC"), 1) << screen;
  const std::string log = ReadWholeFile(scratch.Path("station.log"));
  EXPECT_NE(log.find("N0CALL K"), std::string::npos) << log;
  EXPECT_EQ(log.find("K1ABC"), std::string::npos) << log;
}

// rx --status reports the SNR in dB in 2500 Hz on the channel simulator's
// scale: MT63 from tx through mt63 channel --snr reads that figure back,
// averaged over the status lines after the first 4 s (the estimate looks
// back 3 s), within 1 dB, in every bandwidth.
TEST(StationTest, StatusReportsTheChannelSnrInDecibels) {
  Scratch scratch;
  const std::string text =
      "The quick brown fox jumps over the lazy dog 0123456789 THE QUICK BROWN FOX";
  for (int bandwidth : {500, 1000, 2000}) {
    const std::string b = std::to_string(bandwidth);
    ASSERT_EQ(scratch.Run({"tx", "-b", b, "-o", "clean.wav", text}).exitCode, 0);
    for (const char* snr : {"15", "0", "-5"}) {
      SCOPED_TRACE(b + " Hz, " + snr + " dB");
      ASSERT_EQ(
          scratch.Run({"channel", "clean.wav", "noisy.wav", "--snr", snr, "--seed", "5"}).exitCode,
          0);
      const ToolResult rx = scratch.Run({"rx", "-b", b, "--status", "noisy.wav"});
      ASSERT_EQ(rx.exitCode, 0) << rx.err;
      std::istringstream lines(rx.err);
      double sum = 0.0;
      int count = 0;
      for (std::string line; std::getline(lines, line);) {
        double seconds = 0.0, db = 0.0;
        if (std::sscanf(line.c_str(), "%lf s snr %lf dB", &seconds, &db) == 2 && seconds > 4.0)
          sum += db, ++count;
      }
      ASSERT_GT(count, 0) << rx.err;
      EXPECT_NEAR(sum / count, std::atof(snr), 1.0) << rx.err;
    }
  }
}

// The waterfall of a known recording (a 1000 Hz message at 5 dB in noise): the
// band found and marked is 500 .. 1500 Hz (green lines at both edges, none
// at the 2000 Hz mode's upper edge), and the signal's energy is inside it:
// the plot is brighter between the marks than above 2000 Hz.
TEST(StationTest, WaterfallShowsTheSignalInTheMarkedBand) {
  IgnoreSystemLibraryLeaks();
  Scratch scratch;
  ASSERT_EQ(scratch
                .Run({"tx", "-b", "1000", "--short", "-o", "clean.wav",
                      "MSG 022 THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 022"})
                .exitCode,
            0);
  ASSERT_EQ(
      scratch.Run({"channel", "clean.wav", "pair.wav", "--snr", "5", "--seed", "22"}).exitCode, 0);
  const ToolResult made = scratch.Run({"waterfall", "pair.wav", "-o", "pair.png"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  cairo_surface_t* image = cairo_image_surface_create_from_png(scratch.Path("pair.png").c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const auto pixel = [&](int x, int y) {
    return *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x) & 0xffffff;
  };
  const auto brightness = [&](double fromHz, double toHz) {
    double sum = 0.0;
    int count = 0;
    for (int y = 50 + 5; y < height - 50 - 5; ++y) {
      for (int x = 70 + static_cast<int>(fromHz / 4); x <= 70 + static_cast<int>(toHz / 4); ++x) {
        const std::uint32_t p = pixel(x, y);
        sum += ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255);
        ++count;
      }
    }
    return sum / count;
  };
  EXPECT_EQ(width, 70 + 1000 + 20);  // 0 .. 4000 Hz at 4 Hz a pixel
  const auto green = [&](double hz) {
    const std::uint32_t p = pixel(70 + static_cast<int>(hz / 4), height / 2);
    return ((p >> 8) & 255) > 200 && ((p >> 16) & 255) < 60 && (p & 255) < 60;
  };
  EXPECT_TRUE(green(500));
  EXPECT_TRUE(green(1500));
  EXPECT_FALSE(green(2500));
  const double inside = brightness(600, 1400);
  const double outside = brightness(2200, 3800);
  std::printf("brightness inside the band %.0f, above 2000 Hz %.0f\n", inside, outside);
  EXPECT_GT(inside, 1.5 * outside);
  cairo_surface_destroy(image);

  // rx --waterfall draws what it decoded, its band that of the mode in use.
  const ToolResult rx =
      scratch.Run({"rx", "-b", "1000", "--short", "pair.wav", "--waterfall", "rx.png"});
  ASSERT_EQ(rx.exitCode, 0) << rx.err;
  EXPECT_NE(rx.out.find("JUMPS OVER"), std::string::npos);
  cairo_surface_t* second = cairo_image_surface_create_from_png(scratch.Path("rx.png").c_str());
  EXPECT_EQ(cairo_surface_status(second), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(second), width);
  cairo_surface_destroy(second);
  EXPECT_EQ(scratch.Run({"waterfall", "pair.wav", "-o", "pair.jpg"}).exitCode, 2);
}
