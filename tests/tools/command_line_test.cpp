// The mt63 command line at its edges: standard input and output, formats
// from file names, channels of multi-channel files, outputs that are the
// input, scaling instead of clipping, and the messages for bad use; and the
// audio of tx and channel, which stays byte for byte what it was before
// they streamed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace {

// FNV-1a, 64 bits: a fingerprint of a file's bytes.
std::uint64_t Fingerprint(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
  return hash;
}

std::string Pangrams(std::size_t length) {
  const std::string pangram = "The quick brown fox jumps over the lazy dog 0123456789. ";
  std::string text;
  while (text.size() < length) text += pangram;
  text.resize(length);
  return text;
}

std::vector<float> ReadFloats(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return samples;
}

// The audio of tx (file and raw) and of channel, fingerprinted from the
// tool as it was when it held everything in memory: encoding in pieces and
// channelling in blocks must not change a byte. t4 reads 9000 characters
// from standard input, more than one read of it. c3 is a float file, whose
// header carries the time of writing (libsndfile's PEAK chunk): only its
// data are compared. t5 names the correction the tool then fell back to on
// a pipe, since the fallback is now 1.0.
TEST(CommandLineTest, AudioIsByteForByteWhatItWas) {
  Scratch scratch;
  const std::string a = Pangrams(300);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    const char* file;  // empty: standard output
    std::uint64_t fingerprint;
  };
  const Case cases[] = {
      {"t1", {"tx", "-o", "t1.wav", a}, "", "t1.wav", 0xfe7598d2c12c2997ull},
      {"t2",
       {"tx", "-b", "500", "-r", "48000", "--long", "-o", "t2.wav", a},
       "",
       "t2.wav",
       0x1d2dbe2b39016998ull},
      {"t3",
       {"tx", "-b", "2000", "-r", "44100", "--idle", "7", "-o", "t3.wav", a},
       "",
       "t3.wav",
       0x925a3ec92f8c0d0cull},
      {"t4",
       {"tx", "-b", "2000", "-r", "11025", "-o", "t4.wav"},
       Pangrams(9000),
       "t4.wav",
       0xb3846484c3329f29ull},
      {"t5", {"tx", "-b", "1000", "-r", "22050", "-c", "1.0075", a}, "", "", 0xa8cc6e655bf2f9e6ull},
      {"c1",
       {"channel", "t1.wav", "c1.wav", "--snr", "10", "--seed", "5"},
       "",
       "c1.wav",
       0xcecf918a77434e01ull},
      {"c2",
       {"channel", "t3.wav", "c2.wav", "--fading", "moderate", "--snr", "20", "--shift", "15",
        "--ppm", "50", "--seed", "9"},
       "",
       "c2.wav",
       0xf050d955ed6a092aull},
      {"c3",
       {"channel", "t1.wav", "c3.wav", "--float", "--snr", "-3", "--seed", "2"},
       "",
       "c3.wav",
       0x04b107c65fa8848full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult run = scratch.Run(c.args, c.input);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string bytes = *c.file != '\0' ? ReadWholeFile(scratch.Path(c.file)) : run.out;
    if (std::string(c.name) == "c3") {
      const std::size_t data = bytes.find("data");
      ASSERT_NE(data, std::string::npos);
      bytes = bytes.substr(data + 8);
    }
    EXPECT_EQ(Fingerprint(bytes), c.fingerprint)
        << std::hex << Fingerprint(bytes) << " over " << std::dec << bytes.size() << " bytes";
  }
}

// The README's example at 48000 Hz used to clip 18 % of its samples: now
// the output is scaled so that nothing clips, the tool says by how much,
// and signal and noise are scaled alike: the 16-bit file is the float
// file (same seed, unscaled) times that factor, to within rounding.
TEST(CommandLineTest, ChannelScalesItsOutputInsteadOfClipping) {
  Scratch scratch;
  ASSERT_EQ(
      scratch.Run({"tx", "-b", "1000", "--long", "-r", "48000", "-o", "cq.wav", "CQ CQ de N0CALL"})
          .exitCode,
      0);
  const std::vector<std::string> channel = {"cq.wav",  "--fading", "moderate", "--snr", "-3",
                                            "--shift", "20",       "--seed",   "4"};
  std::vector<std::string> fixed = {"channel", "cq.wav", "faded.wav"};
  fixed.insert(fixed.end(), channel.begin() + 1, channel.end());
  const ToolResult run = scratch.Run(fixed);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::size_t at = run.err.find("output scaled by ");
  ASSERT_NE(at, std::string::npos) << run.err;
  const double db = std::atof(run.err.c_str() + at + 17);
  EXPECT_LT(db, 0.0);
  std::vector<std::string> floating = {"channel", "cq.wav", "float.wav", "--float"};
  floating.insert(floating.end(), channel.begin() + 1, channel.end());
  ASSERT_EQ(scratch.Run(floating).exitCode, 0);

  const std::vector<float> scaled = ReadFloats(scratch.Path("faded.wav"));
  const std::vector<float> unscaled = ReadFloats(scratch.Path("float.wav"));
  ASSERT_EQ(scaled.size(), unscaled.size());
  ASSERT_FALSE(scaled.empty());
  std::size_t atFullScale = 0;
  double cross = 0.0;
  double power = 0.0;
  for (std::size_t i = 0; i < scaled.size(); ++i) {
    atFullScale += std::fabs(scaled[i]) >= 32766.5f / 32768.0f ? 1 : 0;
    cross += static_cast<double>(scaled[i]) * unscaled[i];
    power += static_cast<double>(unscaled[i]) * unscaled[i];
  }
  // Only the peak itself reaches full scale.
  EXPECT_LE(atFullScale, 2u);
  const double factor = cross / power;
  EXPECT_NEAR(20.0 * std::log10(factor), db, 0.06);  // the message rounds to 0.1 dB
  double residual = 0.0;
  for (std::size_t i = 0; i < scaled.size(); ++i) {
    const double e = scaled[i] - factor * unscaled[i];
    residual += e * e;
  }
  // 16-bit rounding: an rms error of 1 / (32768 sqrt 12), with room.
  EXPECT_LT(std::sqrt(residual / static_cast<double>(scaled.size())), 2.0 / 32768.0);
}

// "-" is standard input and output everywhere: a WAV file on standard
// input is recognised by its header (from a file and from a pipe), raw
// samples are not mistaken for one, and channel reads and writes streams.
TEST(CommandLineTest, StandardInputAndOutputEverywhere) {
  Scratch scratch;
  const std::string text = "through the standard streams";
  ASSERT_EQ(scratch.Run({"tx", "-o", "m.wav", text}).exitCode, 0);
  const std::string wav = ReadWholeFile(scratch.Path("m.wav"));

  const ToolResult fromFile = scratch.Run({"rx", "-"}, wav);
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_NE(fromFile.out.find(text), std::string::npos) << fromFile.out;
  const ToolResult fromPipe = scratch.Shell("cat m.wav | \"$MT63\" rx -");
  EXPECT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
  EXPECT_NE(fromPipe.out.find(text), std::string::npos) << fromPipe.out;

  // tx -o - is the raw stream tx writes without -o.
  const ToolResult raw = scratch.Run({"tx", text});
  const ToolResult dash = scratch.Run({"tx", "-o", "-", text});
  EXPECT_EQ(dash.exitCode, 0) << dash.err;
  EXPECT_EQ(dash.out, raw.out);
  EXPECT_GT(raw.out.size(), 10000u);

  // channel - -: a WAV in, raw samples out, the same as into a .raw file;
  // and decodable at the file's exact rate.
  ASSERT_EQ(scratch.Run({"channel", "m.wav", "ref.raw", "--snr", "10", "--seed", "3"}).exitCode, 0);
  const ToolResult streamed = scratch.Run({"channel", "-", "-", "--snr", "10", "--seed", "3"}, wav);
  ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
  EXPECT_EQ(streamed.out, ReadWholeFile(scratch.Path("ref.raw")));
  const ToolResult chain =
      scratch.Shell("cat m.wav | \"$MT63\" channel - - --snr 10 --seed 3 | \"$MT63\" rx -c 1 -");
  EXPECT_EQ(chain.exitCode, 0) << chain.err;
  EXPECT_NE(chain.out.find(text), std::string::npos) << chain.out;

  // Raw samples into channel at the rate given.
  const ToolResult rawIn =
      scratch.Shell("\"$MT63\" tx -r 11025 -c 1 hi | \"$MT63\" channel - r.wav -r 11025 --seed 1");
  EXPECT_EQ(rawIn.exitCode, 0) << rawIn.err;
  EXPECT_EQ(ReadWavInfo(scratch.Path("r.wav")).rate, 11025);
  const ToolResult sent = scratch.Run({"tx", "-r", "11025", "-c", "1", "hi"});
  EXPECT_EQ(ReadWavInfo(scratch.Path("r.wav")).frames, static_cast<long long>(sent.out.size() / 2));
}

// The output's format follows its name; each lossless one decodes again.
TEST(CommandLineTest, OutputFormatFollowsTheExtension) {
  const std::string text = "format from the name";
  struct Case {
    const char* name;
    int major;
    bool lossless;
  };
  const Case cases[] = {
      {"out.wav", SF_FORMAT_WAV, true},     {"out.FLAC", SF_FORMAT_FLAC, true},
      {"out.aiff", SF_FORMAT_AIFF, true},   {"out.au", SF_FORMAT_AU, true},
      {"out.w64", SF_FORMAT_W64, true},     {"out.caf", SF_FORMAT_CAF, true},
      {"out.rf64", SF_FORMAT_RF64, true},   {"out.ogg", SF_FORMAT_OGG, false},
      {"noextension", SF_FORMAT_WAV, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const ToolResult tx = scratch.Run({"tx", "-o", c.name, text});
    ASSERT_EQ(tx.exitCode, 0) << tx.err;
    const WavInfo info = ReadWavInfo(scratch.Path(c.name));
    ASSERT_TRUE(info.opened);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major);
    if (c.lossless) {
      const ToolResult rx = scratch.Run({"rx", c.name});
      EXPECT_NE(rx.out.find(text), std::string::npos) << rx.out;
    }
  }
}

// --channel on a stereo file whose right channel is the left one turned
// over: the mix cancels (a warning says so and nothing decodes), while
// either channel alone decodes. Through rx and through channel alike.
TEST(CommandLineTest, ChannelChoiceForStereoInput) {
  Scratch scratch;
  const std::string text = "left and right";
  ASSERT_EQ(scratch.Run({"tx", "-o", "mono.wav", text}).exitCode, 0);
  const std::vector<float> mono = ReadFloats(scratch.Path("mono.wav"));
  std::vector<float> frames;
  for (float x : mono) frames.insert(frames.end(), {x, -x});
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(scratch.Path("stereo.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_writef_float(file, frames.data(), static_cast<sf_count_t>(mono.size()));
  sf_close(file);

  const ToolResult mixed = scratch.Run({"rx", "stereo.wav"});
  EXPECT_EQ(mixed.exitCode, 0);
  EXPECT_EQ(mixed.out.find(text), std::string::npos);
  EXPECT_NE(mixed.err.find("cancel in the mix"), std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find("--channel left"), std::string::npos) << mixed.err;
  for (const char* side : {"left", "right"}) {
    SCOPED_TRACE(side);
    const ToolResult rx = scratch.Run({"rx", "--channel", side, "stereo.wav"});
    EXPECT_EQ(rx.exitCode, 0) << rx.err;
    EXPECT_NE(rx.out.find(text), std::string::npos) << rx.out;
    EXPECT_EQ(rx.err.find("cancel"), std::string::npos) << rx.err;
    const std::string out = std::string(side) + ".wav";
    ASSERT_EQ(
        scratch.Run({"channel", "--channel", side, "stereo.wav", out, "--seed", "1"}).exitCode, 0);
    EXPECT_NE(scratch.Run({"rx", out}).out.find(text), std::string::npos);
  }
  const ToolResult channel = scratch.Run({"channel", "stereo.wav", "mix.wav", "--seed", "1"});
  EXPECT_NE(channel.err.find("cancel in the mix"), std::string::npos) << channel.err;
}

// Several words are one text; text beyond 7 bits is sent with a warning
// that names the characters.
TEST(CommandLineTest, WordsAreJoinedAndEightBitTextIsNamed) {
  Scratch scratch;
  const ToolResult words = scratch.Run({"tx", "-o", "w.wav", "hello", "there", "world"});
  ASSERT_EQ(words.exitCode, 0) << words.err;
  EXPECT_EQ(words.err, "");
  EXPECT_NE(scratch.Run({"rx", "w.wav"}).out.find("hello there world"), std::string::npos);
  const ToolResult utf8 =
      scratch.Run({"tx", "-o", "u.wav", "caf\xc3\xa9 \xe2\x82\xac 5 caf\xc3\xa9"});
  ASSERT_EQ(utf8.exitCode, 0) << utf8.err;
  EXPECT_NE(utf8.err.find("7-bit"), std::string::npos) << utf8.err;
  EXPECT_NE(utf8.err.find("\xc3\xa9 (U+00E9), \xe2\x82\xac (U+20AC)\n"), std::string::npos)
      << utf8.err;
  // From standard input, a byte that is no UTF-8 is named by its value.
  const ToolResult latin1 = scratch.Run({"tx", "-o", "l.wav"}, "caf\xe9\n");
  ASSERT_EQ(latin1.exitCode, 0) << latin1.err;
  EXPECT_NE(latin1.err.find("\\xe9"), std::string::npos) << latin1.err;
}

// Bad use (and a warning): the command, the one line it prints (its key
// part) and the exit code; after a failure nothing is left in the folder.
TEST(CommandLineTest, PlainMessagesForBadUse) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    int exitCode;
  };
  const Case cases[] = {
      {{"rx", "--snr", "200", "m.wav"},
       "mt63 rx: --snr: 200 is out of range: it takes 0 to 99.9 (see mt63 rx --help)\n",
       2},
      {{"rx", "--confidence", "lots", "m.wav"},
       "mt63 rx: --confidence: 'lots' is not a number (it takes 0 to 1)",
       2},
      {{"rx", "--integration", "0", "m.wav"},
       "--integration: 0 is out of range: it takes 2 to 64",
       2},
      {{"tx", "-b", "750", "hi"},
       "mt63 tx: --bandwidth: '750' is not one of 500, 1000 or 2000 (see mt63 tx --help)",
       2},
      {{"tx", "-r", "8000.5", "-o", "o.wav", "hi"},
       "--rate: 8000.5 is not a whole number (it takes 6000 to 384000)",
       2},
      {{"tx", "--idle", "-1", "-o", "o.wav", "hi"},
       "--idle: -1 is out of range: it takes 0 to 100000",
       2},
      {{"tx", "-c", "2", "-o", "o.wav", "hi"},
       "--correction: 2 is out of range: it takes 0.9 to 1.1",
       2},
      {{"tx", "--loud", "-o", "o.wav", "hi"},
       "mt63 tx: unknown option or extra argument: --loud (see mt63 tx --help)",
       2},
      {{"tx", "--long", "--short", "-o", "o.wav", "hi"},
       "--long and --short cannot be given together (see mt63 tx --help)",
       2},
      {{"tx", "-o", "o.wav", ""}, "mt63 tx: no text to send (see mt63 tx --help)", 2},
      {{"rx", "--snr"}, "mt63 rx: --snr needs a value (see mt63 rx --help)", 2},
      {{"rx", "--channel", "both", "m.wav"},
       "--channel: 'both' is not one of left, right or mix (see mt63 rx --help)",
       2},
      {{"rx", "--channel", "right", "m.wav"},
       "mt63 rx: 'm.wav' has one channel: --channel right needs two\n",
       1},
      {{"rx", "-r", "8000", "m.wav"}, "--rate applies to raw samples on standard input", 2},
      {{"channel", "m.wav"}, "mt63 channel: the output is missing (see mt63 channel --help)", 2},
      {{"channel", "m.wav", "o.wav", "--delay", "1"},
       "--delay needs --spread as well (see mt63 channel --help)",
       2},
      {{"channel", "m.wav", "m.wav"},
       "mt63 channel: refusing to write 'm.wav': it is the input",
       2},
      {{"channel", "m.wav", "link.wav"}, "refusing to write 'link.wav': it is the input", 2},
      {{"channel", "-", "o.wav", "-r", "4000"},
       "--rate: 4000 is out of range: it takes 6000 to 384000",
       2},
      {{"channel", "m.wav", "o.wav", "-r", "8000"},
       "--rate applies to raw samples on standard input",
       2},
      {{"channel", "m.wav", "o.wav", "--snr", "loud"},
       "--snr: 'loud' is not a number (it takes -100 to 100)",
       2},
      {{"channel", "m.wav", "o.wav", "--ppm", "1e6"},
       "--ppm: 1e6 is out of range: it takes -99999 to 99999",
       2},
      {{"channel", "m.wav", "folder", "--snr", "0"},
       "mt63 channel: cannot write 'folder': it is a directory\n",
       1},
      {{"tx", "-o", "u.wav", "caf\xc3\xa9"},
       "mt63 tx: warning: MT63 carries 7-bit characters only; these arrive as other characters: "
       "\xc3\xa9 (U+00E9)\n",
       0},
      {{"tx", "-o", "out.xyz", "hi"},
       "cannot write 'out.xyz': '.xyz' is not a sound format the tool knows",
       2},
      {{"tx", "-r", "44100", "-o", "out.opus", "hi"},
       "cannot write 'out.opus': the '.opus' format cannot hold mono sound at 44100 Hz",
       2},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Scratch scratch;
    ASSERT_EQ(scratch.Run({"tx", "-o", "m.wav", "hi"}).exitCode, 0);
    ASSERT_EQ(symlink("m.wav", scratch.Path("link.wav").c_str()), 0);
    ASSERT_EQ(mkdir(scratch.Path("folder").c_str(), 0700), 0);
    const std::vector<std::string> before = scratch.Files();
    const ToolResult run = scratch.Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    if (c.exitCode != 0) {
      EXPECT_EQ(scratch.Files(), before);
    }
  }
  // An output that is standard input, and a WAV with a rate on standard input.
  Scratch scratch;
  ASSERT_EQ(scratch.Run({"tx", "-o", "m.wav", "hi"}).exitCode, 0);
  WriteWholeFile(scratch.Path("notes.wav"), "some text\n");
  const ToolResult same = scratch.Shell("\"$MT63\" tx -o notes.wav < notes.wav");
  EXPECT_EQ(same.exitCode, 2);
  EXPECT_NE(same.err.find("refusing to write 'notes.wav': it is the input"), std::string::npos)
      << same.err;
  EXPECT_EQ(ReadWholeFile(scratch.Path("notes.wav")), "some text\n");
  const ToolResult rated = scratch.Shell("cat m.wav | \"$MT63\" rx -r 8000 -");
  EXPECT_EQ(rated.exitCode, 2);
  EXPECT_NE(rated.err.find("standard input holds a sound file"), std::string::npos) << rated.err;
  // Raw sound to a terminal is refused by channel as by tx.
  const ToolResult terminal = scratch.Run({"channel", "m.wav", "-"}, "", true);
  EXPECT_EQ(terminal.exitCode, 2);
  EXPECT_NE(terminal.err.find("terminal"), std::string::npos) << terminal.err;
}

}  // namespace
