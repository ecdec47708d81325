// End-to-end tests of the mt63 binary: what it writes, what it decodes and
// how it fails. Every run gets a scratch folder and a profile of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/message_edits.h"
#include "tests/tools/tool_runner.h"

namespace {

const char* InterleaveFlag(int interleave) { return interleave != 0 ? "--long" : "--short"; }

// Symbols in a transmission of `characters` bytes: one per byte, then the
// flush of 1.5 interleave depths.
int TransmitSymbols(int characters, int interleave) {
  return characters + (interleave != 0 ? 96 : 48);
}

// Samples of one symbol at 8000 Hz: 200 low-rate samples at 8000 / R, R = 8, 4, 2.
int SymbolSamples(int bandwidth) { return 800000 / bandwidth; }

int CountLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

// The one-line error report: a single line ending in a newline.
void ExpectOneLine(const ToolResult& result) {
  EXPECT_EQ(CountLines(result.err), 1) << result.err;
  EXPECT_TRUE(!result.err.empty() && result.err.back() == '\n') << result.err;
}

std::string SixteenBitWav(int rate, const std::vector<short>& samples, const Scratch& scratch,
                          const std::string& name) {
  const std::string path = scratch.Path(name);
  EXPECT_TRUE(WriteWav(path, rate, samples));
  return path;
}

// mt63 tx -o writes a 16-bit mono WAV at the asked rate whose length is the
// symbols sent at that rate (with -o the correction is 1.0, so at 8000 Hz
// both converters are bypassed and the length is exact), and mt63 rx reads
// the whole text back from it. Every bandwidth and interleave, four rates.
// The file ends where HasKQData turned 0, so this also shows that a message
// ending at the end of a file is printed whole.
TEST(Mt63ToolTest, TxWritesWavThatRxDecodes) {
  const std::string text = "Check 42: the quick brown fox. END";
  for (int rate : {8000, 11025, 44100, 48000}) {
    for (int bandwidth : {500, 1000, 2000}) {
      for (int interleave : {0, 1}) {
        SCOPED_TRACE(testing::Message()
                     << rate << " Hz, " << bandwidth << " Hz mode, interleave " << interleave);
        Scratch scratch;
        const ToolResult tx =
            scratch.Run({"tx", "-r", std::to_string(rate), "-b", std::to_string(bandwidth),
                         InterleaveFlag(interleave), "-o", "out.wav", text});
        ASSERT_EQ(tx.exitCode, 0) << tx.err;
        EXPECT_EQ(tx.out, "");
        const WavInfo info = ReadWavInfo(scratch.Path("out.wav"));
        ASSERT_TRUE(info.opened);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.rate, rate);
        const double expected =
            static_cast<double>(TransmitSymbols(static_cast<int>(text.size()), interleave)) *
            SymbolSamples(bandwidth) * rate / 8000.0;
        if (rate == 8000) {
          EXPECT_EQ(info.frames, static_cast<long long>(expected));
        } else {
          EXPECT_NEAR(static_cast<double>(info.frames), expected, 3.0);
        }
        const ToolResult rx = scratch.Run(
            {"rx", "-b", std::to_string(bandwidth), InterleaveFlag(interleave), "out.wav"});
        ASSERT_EQ(rx.exitCode, 0) << rx.err;
        EXPECT_NE(rx.out.find(text), std::string::npos) << rx.out;
        EXPECT_EQ(scratch.Files(), std::vector<std::string>{"out.wav"});
      }
    }
  }
}

// tx | rx through a shell pipe with raw samples. Raw audio goes to and
// comes from a sound card, so both ends apply the profile's correction
// (1.005 from a written profile below): the transmitter stretches by it and
// the receiver must undo it. With no profile, or one without a Correction
// key, the tool takes the card as accurate (1.0), not the module's own
// fallback, which would send 0.75 % off-rate to a correctly clocked station.
TEST(Mt63ToolTest, RawSamplesThroughAPipe) {
  const std::string text = "Pipe test, raw samples both ways.";
  struct Case {
    int rate;
    const char* profile;  // empty: none
  };
  const Case cases[] = {{8000, ""},
                        {48000, ""},
                        {11025, "[Setup]\nCorrection=10050\nBandwidth=2000\n"},
                        {22050, "[Setup]\nBandwidth=2000\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, profile '" << c.profile << "'");
    Scratch scratch;
    if (*c.profile != '\0') WriteWholeFile(scratch.profile, c.profile);
    const std::string rate = std::to_string(c.rate);
    const ToolResult run = scratch.Shell("\"$MT63\" tx -r " + rate + " '" + text +
                                         "' | \"$MT63\" rx -r " + rate + " -");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(text), std::string::npos) << run.out;
    // The raw bytes are the WAV's samples: 2 bytes each, the symbols at the
    // corrected rate.
    const ToolResult raw = scratch.Run({"tx", "-r", rate, text});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    const double correction = std::strstr(c.profile, "Correction") != nullptr ? 1.005 : 1.0;
    const int bandwidth = *c.profile != '\0' ? 2000 : 1000;
    const double samples = static_cast<double>(TransmitSymbols(static_cast<int>(text.size()), 0)) *
                           SymbolSamples(bandwidth) * c.rate * correction / 8000.0;
    EXPECT_NEAR(static_cast<double>(raw.out.size()) / 2.0, samples, 3.0);
    EXPECT_EQ(raw.out.size() % 2, 0u);
  }
}

// Options change the settings in memory only: the profile file stays as it
// was, and its values are the defaults of a run without options. Lengths
// tell which mode and which correction a run used.
TEST(Mt63ToolTest, OptionsOverrideTheProfileWithoutWritingIt) {
  Scratch scratch;
  const std::string profile = "[Setup]\nBandwidth=2000\nInterleave=1\nCorrection=10100\n";
  WriteWholeFile(scratch.profile, profile);
  const std::string text = "abc";
  struct Case {
    std::vector<std::string> options;
    int bandwidth;
    int interleave;
    double correction;
  };
  const Case cases[] = {
      {{}, 2000, 1, 1.0},                       // the profile's mode; a file is exact
      {{"-b", "500", "--short"}, 500, 0, 1.0},  // options win
      {{"-c", "1.01"}, 2000, 1, 1.01},          // -c applies to a file too
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"tx", "-o", "out.wav"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(text);
    const ToolResult tx = scratch.Run(args);
    ASSERT_EQ(tx.exitCode, 0) << tx.err;
    const double expected =
        TransmitSymbols(3, c.interleave) * SymbolSamples(c.bandwidth) * c.correction;
    EXPECT_NEAR(static_cast<double>(ReadWavInfo(scratch.Path("out.wav")).frames), expected, 3.0);
  }
  // rx with an option, then the profile again.
  ASSERT_EQ(
      scratch.Run({"rx", "--integration", "40", "--snr", "5", "-b", "1000", "out.wav"}).exitCode,
      0);
  EXPECT_EQ(ReadWholeFile(scratch.profile), profile);
}

// Idle symbols follow the flush, one symbol each.
TEST(Mt63ToolTest, IdleSymbolsFollowTheFlush) {
  Scratch scratch;
  for (int idle : {0, 1, 25}) {
    ASSERT_EQ(scratch.Run({"tx", "--idle", std::to_string(idle), "-o", "out.wav", "hi"}).exitCode,
              0);
    EXPECT_EQ(ReadWavInfo(scratch.Path("out.wav")).frames,
              static_cast<long long>(TransmitSymbols(2, 0) + idle) * SymbolSamples(1000));
  }
}

// Text from standard input is sent as it is; with "-" too.
TEST(Mt63ToolTest, TxReadsTextFromStandardInput) {
  Scratch scratch;
  const std::string text = "From a pipe\nsecond line\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tx", "-o", "out.wav"},
        std::vector<std::string>{"tx", "-o", "out.wav", "-"}}) {
    ASSERT_EQ(scratch.Run(args, text).exitCode, 0);
    EXPECT_EQ(ReadWavInfo(scratch.Path("out.wav")).frames,
              static_cast<long long>(TransmitSymbols(static_cast<int>(text.size()), 0)) *
                  SymbolSamples(1000));
    const ToolResult rx = scratch.Run({"rx", "out.wav"});
    EXPECT_NE(rx.out.find(text), std::string::npos) << rx.out;
  }
}

// The message ends at the end of the file for every integration length the
// profile allows; the receiver's release at the end must hand out all of it.
TEST(Mt63ToolTest, MessageEndingAtEndOfFileIsPrintedWhole) {
  const std::string text = "last characters count: XYZ";
  struct Case {
    int bandwidth;
    int interleave;
    int integration;
  };
  const Case cases[] = {{1000, 0, 32}, {1000, 0, 64}, {500, 1, 64}, {2000, 0, 48}, {2000, 1, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.bandwidth << " Hz, interleave " << c.interleave << ", b " << c.integration);
    Scratch scratch;
    const std::string b = std::to_string(c.bandwidth);
    ASSERT_EQ(
        scratch.Run({"tx", "-b", b, InterleaveFlag(c.interleave), "-o", "m.wav", text}).exitCode,
        0);
    const ToolResult rx = scratch.Run({"rx", "-b", b, InterleaveFlag(c.interleave), "--integration",
                                       std::to_string(c.integration), "m.wav"});
    ASSERT_EQ(rx.exitCode, 0) << rx.err;
    EXPECT_NE(rx.out.find(text), std::string::npos) << rx.out;
  }
}

// Through `mt63 channel` and back with --no-squelch: white noise at -6 dB in
// 2500 Hz and the moderate fading preset at -3 dB, 1000 Hz mode, a paragraph.
// The receiver is to decode both with at most 1 % character errors; the
// edit distance also counts the characters the receiver decodes from the
// noise before and after the message, so the text is located first.
TEST(Mt63ToolTest, NoisyChannelDecodesWithEveryCharacterPassing) {
  const std::string text =
      "Under the noise the signal is still there: sixty-four tones carry each character "
      "for three seconds, and the code corrects what the noise takes away from them. "
      "This paragraph is long enough to count errors with some confidence at one percent.";
  struct DetectorCase {
    const char* snr;
    const char* fading;  // empty: white noise only
    const char* detector;
  };
  const DetectorCase cases[] = {{"-6", "", "iterative"},
                                {"-3", "moderate", "iterative"},
                                {"-6", "", "classic"},
                                {"-3", "moderate", "classic"}};
  for (const DetectorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.snr << " dB " << c.fading << " " << c.detector);
    Scratch scratch;
    ASSERT_EQ(scratch.Run({"tx", "-o", "clean.wav", text}).exitCode, 0);
    std::vector<std::string> channel = {"channel", "clean.wav", "noisy.wav", "--snr",
                                        c.snr,     "--seed",    "11"};
    if (*c.fading != '\0') channel.insert(channel.end(), {"--fading", c.fading});
    const ToolResult noisy = scratch.Run(channel);
    ASSERT_EQ(noisy.exitCode, 0) << noisy.err;
    EXPECT_NE(noisy.err.find("seed 11"), std::string::npos);
    const ToolResult rx =
        scratch.Run({"rx", "--no-squelch", "--detector", c.detector, "noisy.wav"});
    ASSERT_EQ(rx.exitCode, 0) << rx.err;
    // Best match of the text anywhere in the output: the fewest edits over
    // any stretch of it (a semi-global edit distance).
    const std::string& got = rx.out;
    std::vector<std::size_t> row(got.size() + 1, 0);
    for (std::size_t i = 1; i <= text.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= got.size(); ++j) {
        const std::size_t above = row[j];
        row[j] =
            std::min({row[j] + 1, row[j - 1] + 1, diagonal + (text[i - 1] == got[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    const std::size_t errors = *std::min_element(row.begin(), row.end());
    std::printf("%s dB %s, %s detector: %zu errors in %zu characters\n", c.snr, c.fading,
                c.detector, errors, text.size());
    EXPECT_LE(static_cast<double>(errors), 0.01 * static_cast<double>(text.size())) << got;
  }
}

// Ten minutes of white noise (seeded) through mt63 rx with the default
// squelch print nothing.
TEST(Mt63ToolTest, NoiseAlonePrintsNothing) {
  Scratch scratch;
  const unsigned seed = 4242;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, 3000.0);
  std::vector<short> samples(8000 * 600);
  for (short& s : samples)
    s = static_cast<short>(std::lround(std::clamp(normal(random), -32767.0, 32767.0)));
  SixteenBitWav(8000, samples, scratch, "noise.wav");
  const ToolResult rx = scratch.Run({"rx", "noise.wav"});
  ASSERT_EQ(rx.exitCode, 0) << rx.err;
  EXPECT_EQ(rx.out, "");
  // The same noise with every character passing does print: the silence
  // above is the squelch's doing, not a receiver that decodes nothing.
  const ToolResult open = scratch.Run({"rx", "--no-squelch", "noise.wav"});
  EXPECT_GT(open.out.size(), 1000u);
  // --no-squelch is --squelch off; the clean gate (the default) lets nothing
  // out, at the end either.
  EXPECT_EQ(scratch.Run({"rx", "--squelch", "off", "noise.wav"}).out, open.out);
  EXPECT_EQ(scratch.Run({"rx", "--squelch", "clean", "noise.wav"}).out, "");
  const ToolResult bad = scratch.Run({"rx", "--squelch", "loose", "noise.wav"});
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_NE(bad.err.find("--squelch"), std::string::npos) << bad.err;
  EXPECT_NE(scratch.Run({"rx", "--squelch", "off", "--no-squelch", "noise.wav"}).exitCode, 0);
}

// Several channels are mixed to one, in any format libsndfile reads. In the
// stereo float file the left channel holds signal + n and the right signal
// - n, with n noise far stronger than the signal (-26 dB in 2500 Hz): only
// their mean gives the signal back, so a reader that took one channel, or
// clipped before mixing, decodes nothing. The FLAC file is 24-bit mono.
TEST(Mt63ToolTest, RxMixesChannelsOfAnyFormat) {
  Scratch scratch;
  const std::string text = "Stereo and FLAC input.";
  ASSERT_EQ(scratch.Run({"tx", "-r", "22050", "-o", "mono.wav", text}).exitCode, 0);
  SF_INFO inInfo{};
  SNDFILE* in = sf_open(scratch.Path("mono.wav").c_str(), SFM_READ, &inInfo);
  ASSERT_NE(in, nullptr);
  std::vector<float> mono(static_cast<std::size_t>(inInfo.frames));
  sf_readf_float(in, mono.data(), inInfo.frames);
  sf_close(in);
  double power = 0.0;
  for (float x : mono) power += static_cast<double>(x) * x;
  power /= static_cast<double>(mono.size());
  // White noise over 0 .. 11025 Hz with 400 times the signal's power in 2500 Hz.
  const double deviation = std::sqrt(400.0 * power * 11025.0 / 2500.0);
  std::mt19937 random(8);
  std::printf("seed 8\n");
  std::normal_distribution<double> normal(0.0, deviation);

  struct File {
    const char* name;
    int format;
    int channels;
  };
  const File files[] = {{"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
                        {"mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1}};
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    SF_INFO outInfo{};
    outInfo.samplerate = 22050;
    outInfo.channels = f.channels;
    outInfo.format = f.format;
    SNDFILE* out = sf_open(scratch.Path(f.name).c_str(), SFM_WRITE, &outInfo);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    std::vector<float> frames;
    for (float x : mono) {
      if (f.channels == 2) {
        const auto n = static_cast<float>(normal(random));
        frames.push_back(x + n);
        frames.push_back(x - n);
      } else {
        frames.push_back(x);
      }
    }
    sf_writef_float(out, frames.data(), inInfo.frames);
    sf_close(out);
    const ToolResult rx = scratch.Run({"rx", f.name});
    ASSERT_EQ(rx.exitCode, 0) << rx.err;
    EXPECT_NE(rx.out.find(text), std::string::npos) << rx.out;
  }
}

// --status: one line a second with the figures and the frequency offset the
// receiver follows; a 20 Hz shift from the channel shows as +20 Hz.
TEST(Mt63ToolTest, StatusLinesReportTheOffset) {
  Scratch scratch;
  std::string text;
  for (int i = 0; i < 3; ++i) text += "The quick brown fox jumps over the lazy dog. 0123456789 ";
  ASSERT_EQ(scratch.Run({"tx", "-o", "s.wav", text}).exitCode, 0);
  ASSERT_EQ(
      scratch
          .Run({"channel", "s.wav", "shifted.wav", "--shift", "20", "--snr", "10", "--seed", "3"})
          .exitCode,
      0);
  const ToolResult rx = scratch.Run({"rx", "--status", "shifted.wav"});
  ASSERT_EQ(rx.exitCode, 0) << rx.err;
  const long long frames = ReadWavInfo(scratch.Path("shifted.wav")).frames;
  // Beside them, the carrier's events: found once.
  std::string statusLines;
  int events = 0;
  {
    std::istringstream all(rx.err);
    for (std::string line; std::getline(all, line);) {
      if (line.find(" carrier ") != std::string::npos) {
        ++events;
      } else {
        statusLines += line + "\n";
      }
    }
  }
  EXPECT_EQ(events, 1) << rx.err;
  EXPECT_EQ(CountLines(statusLines), static_cast<int>(frames / 8000));
  // Second 15 of 21.6: the message has been coming out of the receiver
  // (9.5 s behind the air) for a while and the signal is still on the air,
  // so the squelch is open, at +20 Hz.
  std::istringstream lines(statusLines);
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    double seconds = 0, snr = 0, confidence = 0, offset = 0;
    char clock[16] = "";
    char squelch[16] = "";
    if (std::sscanf(line.c_str(),
                    "%lf s snr %lf dB confidence %lf offset %lf Hz clock %15s ppm squelch %15s",
                    &seconds, &snr, &confidence, &offset, clock, squelch) != 6) {
      ADD_FAILURE() << "unreadable status line: " << line;
      continue;
    }
    if (seconds == 15.0) {
      EXPECT_NEAR(offset, 20.0, 1.0) << line;
      EXPECT_STREQ(squelch, "open") << line;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 1);
}

// A signal anywhere in the passband: --search finds it, decodes it whole and
// reports its lowest carrier within one carrier spacing; --lower-edge
// receives it there without searching; on noise alone --search prints
// nothing. {bandwidth, lowest carrier}
TEST(Mt63ToolTest, SearchAndLowerEdgeFindTheSignalAnywhereInThePassband) {
  const std::string text = "Searching the whole passband 0123456789.";
  const int cases[][2] = {{500, 200}, {1000, 1200}, {2000, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c[0] << " Hz at " << c[1] << " Hz");
    Scratch scratch;
    const std::string bandwidth = std::to_string(c[0]);
    const std::string edge = std::to_string(c[1]);
    ASSERT_EQ(
        scratch.Run({"tx", "-b", bandwidth, "--lower-edge", edge, "-o", "s.wav", text}).exitCode,
        0);
    ASSERT_EQ(scratch.Run({"channel", "s.wav", "n.wav", "--snr", "6", "--seed", "4"}).exitCode, 0);
    const ToolResult search = scratch.Run({"rx", "-b", bandwidth, "--search", "n.wav"});
    ASSERT_EQ(search.exitCode, 0) << search.err;
    EXPECT_NE(search.out.find(text), std::string::npos) << search.out;
    const std::size_t at = search.err.find("lowest carrier at ");
    ASSERT_NE(at, std::string::npos) << search.err;
    EXPECT_NEAR(std::atof(search.err.c_str() + at + 18), c[1], c[0] / 64.0) << search.err;
    const ToolResult given = scratch.Run({"rx", "-b", bandwidth, "--lower-edge", edge, "n.wav"});
    ASSERT_EQ(given.exitCode, 0) << given.err;
    EXPECT_NE(given.out.find(text), std::string::npos) << given.out;
    // At the modem's own 500 Hz the band is out of the receiver's reach.
    EXPECT_EQ(scratch.Run({"rx", "-b", bandwidth, "n.wav"}).out.find(text), std::string::npos);
  }
  Scratch scratch;
  ASSERT_EQ(scratch.Run({"tx", "-o", "x.wav", "x"}).exitCode, 0);
  ASSERT_EQ(scratch.Run({"channel", "x.wav", "noise.wav", "--snr", "-40", "--seed", "9"}).exitCode,
            0);
  const ToolResult noise = scratch.Run({"rx", "--search", "noise.wav"});
  EXPECT_EQ(noise.exitCode, 0) << noise.err;
  EXPECT_TRUE(noise.out.empty()) << noise.out;
}

// --auto on a recording in any of the six modes at an unknown offset: the
// mode it reports on --status is the one sent, and the message comes out as
// completely as with the mode and the offset given. Noise alone: nothing.
TEST(Mt63ToolTest, AutoFindsTheModeAndTheOffset) {
  const std::string text = "Automatic mode detection picks the right receiver 0123456789.";
  struct Case {
    int bandwidth;
    bool longInterleave;
    int edge;
  };
  const Case cases[] = {{500, false, 781},  {500, true, 1862},  {1000, false, 530},
                        {1000, true, 1638}, {2000, false, 630}, {2000, true, 335}};
  for (const Case& c : cases) {
    const std::string bandwidth = std::to_string(c.bandwidth);
    const std::string interleave = c.longInterleave ? "--long" : "--short";
    const std::string edge = std::to_string(c.edge);
    SCOPED_TRACE(bandwidth + " " + interleave + " at " + edge);
    Scratch scratch;
    ASSERT_EQ(
        scratch.Run({"tx", "-b", bandwidth, interleave, "--lower-edge", edge, "-o", "s.wav", text})
            .exitCode,
        0);
    ASSERT_EQ(scratch.Run({"channel", "s.wav", "n.wav", "--snr", "3", "--seed", "11"}).exitCode, 0);
    const ToolResult found = scratch.Run({"rx", "--auto", "--status", "n.wav"});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    const std::string mode = "found " + bandwidth + " Hz " + (c.longInterleave ? "long" : "short");
    const std::size_t at = found.err.find(mode + ", lowest carrier at ");
    ASSERT_NE(at, std::string::npos) << found.err;
    // The offset from the lock, within one carrier spacing.
    EXPECT_NEAR(std::atof(found.err.c_str() + at + mode.size() + 20), c.edge, c.bandwidth / 64.0)
        << found.err;
    const ToolResult given =
        scratch.Run({"rx", "-b", bandwidth, interleave, "--lower-edge", edge, "n.wav"});
    ASSERT_EQ(given.exitCode, 0) << given.err;
    EXPECT_NE(given.out.find(text.substr(text.size() / 2)), std::string::npos) << given.out;
    // As complete as with the mode given: at most one more edit (the band
    // moved by a slightly different shift leaves other noise at its edges).
    EXPECT_LE(MessageEdits(text, found.out), MessageEdits(text, given.out) + 1) << found.out;
  }
  Scratch scratch;
  ASSERT_EQ(scratch.Run({"tx", "-o", "x.wav", "x"}).exitCode, 0);
  ASSERT_EQ(scratch.Run({"channel", "x.wav", "noise.wav", "--snr", "-40", "--seed", "9"}).exitCode,
            0);
  const ToolResult noise = scratch.Run({"rx", "--auto", "noise.wav"});
  EXPECT_EQ(noise.exitCode, 0) << noise.err;
  EXPECT_TRUE(noise.out.empty()) << noise.out;
}

// --auto on a live stream (raw samples at 48000 Hz from a pipe): a short
// message, then a long silence, then a message in another mode at another
// offset. Each is found as it comes (the receivers listen again once the
// first station has been silent a while), printed whole, with its mode and
// its offset within one carrier spacing; noise alone from a pipe prints
// nothing.
TEST(Mt63ToolTest, AutoOnAPipeFindsEachMessageAsItComes) {
  Scratch scratch;
  const std::string first = "Short one 0123.";
  const std::string second = "Then a wider station further up 456789.";
  // 20 s of silence at 48000 Hz, 16-bit: the first receiver hears the end
  // of its signal some 8 s after it, and all listen again 5 s later.
  const ToolResult run = scratch.Shell(
      "( $MT63 tx -r 48000 -b 500 --short --lower-edge 1700 '" + first +
      "'; head -c 1920000 /dev/zero; $MT63 tx -r 48000 -b 2000 --long --lower-edge 380 '" + second +
      "' ) | $MT63 channel -r 48000 --snr 6 --seed 21 - - | $MT63 rx -r 48000 --auto --status -");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find(first), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(second), std::string::npos) << run.out;
  EXPECT_LT(run.out.find(first), run.out.find(second)) << run.out;
  double edge = 0.0;
  const std::size_t a = run.err.find("found 500 Hz short, lowest carrier at ");
  ASSERT_NE(a, std::string::npos) << run.err;
  EXPECT_EQ(std::sscanf(run.err.c_str() + a, "found 500 Hz short, lowest carrier at %lf", &edge),
            1);
  EXPECT_NEAR(edge, 1700.0, 500.0 / 64.0) << run.err;
  const std::size_t b = run.err.find("found 2000 Hz long, lowest carrier at ");
  ASSERT_NE(b, std::string::npos) << run.err;
  EXPECT_GT(b, a) << run.err;
  EXPECT_EQ(std::sscanf(run.err.c_str() + b, "found 2000 Hz long, lowest carrier at %lf", &edge),
            1);
  EXPECT_NEAR(edge, 380.0, 2000.0 / 64.0) << run.err;

  const ToolResult noise = scratch.Shell(
      "$MT63 tx -r 48000 x | $MT63 channel -r 48000 --snr -60 --seed 8 - - | "
      "$MT63 rx -r 48000 --auto -");
  EXPECT_EQ(noise.exitCode, 0) << noise.err;
  EXPECT_TRUE(noise.out.empty()) << noise.out;
}

// A recording of a station through a sound card whose clock runs 4000 ppm
// fast: --status reports the card's error once measured, --calibrate prints
// the correction to use (within 100 ppm after some 45 s), and a file with no
// MT63 signal gives one line naming it and a failure.
TEST(Mt63ToolTest, CalibrateMeasuresTheSoundCardClock) {
  Scratch scratch;
  std::string text;
  for (int i = 0; i < 8; ++i) text += "calibrating the card against a station 0123456789 ";
  ASSERT_EQ(scratch.Run({"tx", "-b", "1000", "-o", "s.wav", text}).exitCode, 0);
  ASSERT_EQ(
      scratch.Run({"channel", "s.wav", "fast.wav", "--ppm", "4000", "--snr", "3", "--seed", "5"})
          .exitCode,
      0);
  const ToolResult calibrate = scratch.Run({"rx", "-b", "1000", "--calibrate", "fast.wav"});
  ASSERT_EQ(calibrate.exitCode, 0) << calibrate.err;
  EXPECT_NEAR(std::atof(calibrate.out.c_str()), 1.004, 1e-4) << calibrate.out;
  EXPECT_EQ(CountLines(calibrate.out), 1) << calibrate.out;

  const ToolResult status = scratch.Run({"rx", "-b", "1000", "--status", "fast.wav"});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  std::istringstream lines(status.err);
  std::string line;
  double last = 0.0;
  while (std::getline(lines, line)) {
    const std::size_t at = line.find("clock ");
    if (at != std::string::npos) last = std::atof(line.c_str() + at + 6);
  }
  EXPECT_NEAR(last, 4000.0, 100.0) << status.err;

  ASSERT_EQ(scratch.Run({"tx", "-b", "1000", "-o", "quiet.wav", "x"}).exitCode, 0);
  ASSERT_EQ(
      scratch.Run({"channel", "quiet.wav", "noise.wav", "--snr", "-30", "--seed", "2"}).exitCode,
      0);
  const ToolResult none = scratch.Run({"rx", "-b", "1000", "--calibrate", "noise.wav"});
  EXPECT_NE(none.exitCode, 0);
  EXPECT_TRUE(none.out.empty()) << none.out;
  EXPECT_NE(none.err.find("noise.wav"), std::string::npos) << none.err;
  EXPECT_EQ(CountLines(none.err), 1) << none.err;
}

// mt63 demo runs the whole chain and reports its character error rate; at
// 0 dB in 2500 Hz with the default squelch the receiver is to stay within 2 %.
TEST(Mt63ToolTest, DemoDecodesItsParagraph) {
  Scratch scratch;
  const ToolResult demo = scratch.Run({"demo", "--seed", "7"});
  ASSERT_EQ(demo.exitCode, 0) << demo.err;
  const std::size_t sent = demo.out.find("sent:     ");
  const std::size_t received = demo.out.find("received: ");
  ASSERT_NE(sent, std::string::npos) << demo.out;
  ASSERT_NE(received, std::string::npos) << demo.out;
  const std::size_t rate = demo.out.find("character error rate: ");
  ASSERT_NE(rate, std::string::npos) << demo.out;
  const double percent = std::atof(demo.out.c_str() + rate + 22);
  EXPECT_LE(percent, 2.0) << demo.out;
  // The figure is the edit distance between the two lines it printed.
  const std::string sentLine = demo.out.substr(sent + 10, demo.out.find('\n', sent) - sent - 10);
  const std::string receivedLine =
      demo.out.substr(received + 10, demo.out.find('\n', received) - received - 10);
  EXPECT_GT(receivedLine.size(), sentLine.size() / 2);
  if (percent == 0.0) {
    EXPECT_EQ(sentLine, receivedLine);
  }
  EXPECT_NE(demo.out.find("seed 7"), std::string::npos);
}

// Bad input of every kind: one line naming the problem, a non-zero exit,
// and no output file (nor a temporary one) left behind. `setup` prepares
// the scratch folder; `expectCode` is 1 for a runtime failure and 2 for a
// usage error; `mention` must appear in the message (the file, the option).
TEST(Mt63ToolTest, CommandLineErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    void (*setup)(const Scratch&);
    int expectCode;
    const char* mention;
    bool terminalOutput;
  };
  const auto none = [](const Scratch&) {};
  const auto wav = [](const Scratch& s) {
    std::vector<short> tone(8000);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<short>(1000 * std::sin(0.3 * i));
    WriteWav(s.Path("good.wav"), 8000, tone);
  };
  const auto truncated = [](const Scratch& s) {
    std::vector<short> tone(8000, 100);
    WriteWav(s.Path("cut.wav"), 8000, tone);
    const std::string bytes = ReadWholeFile(s.Path("cut.wav"));
    WriteWholeFile(s.Path("cut.wav"), bytes.substr(0, bytes.size() / 2));
  };
  const auto headerOnly = [](const Scratch& s) {
    std::vector<short> tone(8000, 100);
    WriteWav(s.Path("hollow.wav"), 8000, tone);
    WriteWholeFile(s.Path("hollow.wav"), ReadWholeFile(s.Path("hollow.wav")).substr(0, 44));
  };
  const auto cutHeader = [](const Scratch& s) {
    std::vector<short> tone(8000, 100);
    WriteWav(s.Path("stub.wav"), 8000, tone);
    WriteWholeFile(s.Path("stub.wav"), ReadWholeFile(s.Path("stub.wav")).substr(0, 30));
  };
  const auto oddFormat = [](const Scratch& s) {
    std::vector<short> tone(8000, 100);
    WriteWav(s.Path("odd.wav"), 8000, tone);
    std::string bytes = ReadWholeFile(s.Path("odd.wav"));
    bytes[20] = 0x77;  // an audio format tag no decoder knows
    bytes[21] = 0x77;
    WriteWholeFile(s.Path("odd.wav"), bytes);
  };
  const auto slowRate = [](const Scratch& s) {
    WriteWav(s.Path("slow.wav"), 4000, std::vector<short>(4000, 5));
  };
  const auto text = [](const Scratch& s) {
    WriteWholeFile(s.Path("notes.wav"), "these are not samples\n");
  };
  const auto empty = [](const Scratch& s) { WriteWholeFile(s.Path("empty.wav"), ""); };
  const auto folder = [](const Scratch& s) { mkdir(s.Path("folder").c_str(), 0700); };
  const Case cases[] = {
      {"missing file", {"rx", "absent.wav"}, none, 1, "absent.wav", false},
      {"directory", {"rx", "folder"}, folder, 1, "folder", false},
      {"not audio", {"rx", "notes.wav"}, text, 1, "notes.wav", false},
      {"empty file", {"rx", "empty.wav"}, empty, 1, "empty.wav", false},
      {"header only", {"rx", "hollow.wav"}, headerOnly, 1, "hollow.wav", false},
      {"truncated data", {"rx", "cut.wav"}, truncated, 1, "truncated", false},
      {"truncated header", {"rx", "stub.wav"}, cutHeader, 1, "stub.wav", false},
      {"unsupported sample format", {"rx", "odd.wav"}, oddFormat, 1, "odd.wav", false},
      {"file rate too low", {"rx", "slow.wav"}, slowRate, 1, "4000 Hz", false},
      {"rx zero rate", {"rx", "-r", "0", "-"}, none, 2, "--rate", false},
      {"rx absurd rate", {"rx", "-r", "1000000000", "-"}, none, 2, "--rate", false},
      {"rx rate for a file", {"rx", "-r", "8000", "good.wav"}, wav, 2, "--rate", false},
      {"rx bad integration",
       {"rx", "--integration", "0", "good.wav"},
       wav,
       2,
       "--integration",
       false},
      {"rx bad snr", {"rx", "--snr", "lots", "good.wav"}, wav, 2, "--snr", false},
      {"rx bad confidence",
       {"rx", "--confidence", "1.5", "good.wav"},
       wav,
       2,
       "--confidence",
       false},
      {"rx unknown option", {"rx", "--squelch-off", "good.wav"}, wav, 2, "--squelch-off", false},
      {"rx unknown detector",
       {"rx", "--detector", "coherent", "good.wav"},
       wav,
       2,
       "--detector",
       false},
      {"tx zero rate", {"tx", "-r", "0", "-o", "out.wav", "hi"}, none, 2, "--rate", false},
      {"tx absurd rate", {"tx", "-r", "5000000", "-o", "out.wav", "hi"}, none, 2, "--rate", false},
      {"tx fractional rate",
       {"tx", "-r", "8000.5", "-o", "out.wav", "hi"},
       none,
       2,
       "--rate",
       false},
      {"tx bad bandwidth",
       {"tx", "-b", "750", "-o", "out.wav", "hi"},
       none,
       2,
       "--bandwidth",
       false},
      {"tx bad correction",
       {"tx", "-c", "2", "-o", "out.wav", "hi"},
       none,
       2,
       "--correction",
       false},
      {"tx negative idle", {"tx", "--idle", "-1", "-o", "out.wav", "hi"}, none, 2, "--idle", false},
      {"tx both interleaves",
       {"tx", "--long", "--short", "-o", "out.wav", "hi"},
       none,
       2,
       "--long",
       false},
      {"tx unknown option", {"tx", "--loud", "-o", "out.wav", "hi"}, none, 2, "--loud", false},
      {"tx band beyond 3000 Hz",
       {"tx", "-b", "1000", "--lower-edge", "2100", "-o", "out.wav", "hi"},
       none,
       2,
       "--lower-edge",
       false},
      {"rx edge below 200 Hz",
       {"rx", "--lower-edge", "150", "good.wav"},
       wav,
       2,
       "--lower-edge",
       false},
      {"rx search on a stream with a log",
       {"rx", "--search", "--log", "log.txt", "-"},
       none,
       2,
       "--search",
       false},
      {"rx search and an edge",
       {"rx", "--search", "--lower-edge", "800", "good.wav"},
       wav,
       2,
       "--search",
       false},
      {"rx auto on a stream with a waterfall",
       {"rx", "--auto", "--waterfall", "w.png", "-"},
       none,
       2,
       "--auto",
       false},
      {"tx empty text", {"tx", "-o", "out.wav", ""}, none, 2, "text", false},
      {"tx no text on stdin", {"tx", "-o", "out.wav"}, none, 1, "text", false},
      {"tx into a directory", {"tx", "-o", "folder", "hi"}, folder, 1, "folder", false},
      {"tx into a missing folder",
       {"tx", "-o", "nowhere/out.wav", "hi"},
       none,
       1,
       "nowhere/out.wav",
       false},
      {"tx raw to a terminal", {"tx", "hi"}, none, 2, "terminal", true},
      {"channel missing input",
       {"channel", "absent.wav", "out.wav", "--snr", "0"},
       none,
       1,
       "absent.wav",
       false},
      {"channel truncated input",
       {"channel", "cut.wav", "out.wav", "--snr", "0"},
       truncated,
       1,
       "cut.wav",
       false},
      {"channel unknown preset",
       {"channel", "good.wav", "out.wav", "--fading", "stormy"},
       wav,
       2,
       "stormy",
       false},
      {"channel half a custom profile",
       {"channel", "good.wav", "out.wav", "--delay", "1"},
       wav,
       2,
       "--spread",
       false},
      {"unknown command", {"transmit", "hi"}, none, 2, "transmit", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    c.setup(scratch);
    const std::vector<std::string> before = scratch.Files();
    const ToolResult result = scratch.Run(c.args, "", c.terminalOutput);
    EXPECT_EQ(result.exitCode, c.expectCode) << result.err;
    ExpectOneLine(result);
    EXPECT_NE(result.err.find(c.mention), std::string::npos) << result.err;
    EXPECT_EQ(scratch.Files(), before);
  }
}

}  // namespace
