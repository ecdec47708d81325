// The clean text gate (the default) end to end through the exports, as a
// host calls them: the text sent and nothing else on a clean signal, nothing
// from noise, both messages of the message-pair recordings, and the
// null-input release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "KQ_MT63.h"
#include "module/module_state.h"
#include "mt63/mt63_receiver.h"
#include "mt63/mt63_text_gate.h"
#include "tests/module/loaded_module_test.h"
#include "tests/module/loopback_support.h"

namespace {

const std::string kMessage =
    "CQ CQ de test: the quick brown fox jumps over the lazy dog 0123456789.";

// `symbols` idle symbols from GetKQTwiddle (no flush pending).
std::vector<std::int16_t> IdleThroughExports(int symbols) {
  const int room = static_cast<int>(std::ceil(ModemSymbolSamples(Settings().bandwidth) *
                                              Module().session.sampleRate() *
                                              Settings().correctionFactor / 8000.0)) +
                   4;
  std::vector<std::int16_t> audio;
  std::vector<std::int16_t> block(static_cast<std::size_t>(room));
  for (int i = 0; i < symbols; ++i) {
    const int n = GetKQTwiddle(block.data(), room);
    audio.insert(audio.end(), block.begin(), block.begin() + n);
  }
  return audio;
}

// Adds white noise for `snrDb` in 2500 Hz against the mean power of `audio`
// over [from, to).
void AddNoise(std::vector<std::int16_t>& audio, double snrDb, std::size_t from, std::size_t to,
              std::uint32_t seed) {
  double power = 0.0;
  for (std::size_t i = from; i < to; ++i) power += static_cast<double>(audio[i]) * audio[i];
  power /= static_cast<double>(to - from);
  const double rate = Module().session.sampleRate();
  const double deviation = std::sqrt(power / std::pow(10.0, snrDb / 10.0) * (rate / 2.0) / 2500.0);
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, deviation);
  for (std::int16_t& s : audio) {
    const double v = std::floor(s + normal(random) + 0.5);
    s = static_cast<std::int16_t>(std::max(-32767.0, std::min(32767.0, v)));
  }
}

// The audio in blocks of `block`, then null-input calls until one returns 0,
// as a host does at the end of a recording.
std::string ReceiveUntilReleased(const std::vector<std::int16_t>& audio, int block) {
  std::string text;
  std::vector<char> out(static_cast<std::size_t>(block) + 256);
  for (std::size_t start = 0; start < audio.size(); start += static_cast<std::size_t>(block)) {
    const int n = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(block), audio.size() - start));
    const int got =
        DecodeKQDataA(audio.data() + start, n, out.data(), static_cast<int>(out.size()));
    text.append(out.data(), static_cast<std::size_t>(got));
  }
  for (int calls = 0; calls < 100; ++calls) {
    const int got = DecodeKQDataA(nullptr, 0, out.data(), static_cast<int>(out.size()));
    if (got == 0) break;
    text.append(out.data(), static_cast<std::size_t>(got));
  }
  return text;
}

std::string Shown(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 32 && c < 127) {
      shown.push_back(static_cast<char>(c));
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "<%d>", c);
      shown += code;
    }
  }
  return shown;
}

// The gate alone, on figures as the receiver reports them at a message's
// start (+10 dB): the interleaver fill before it reads as noise (margins
// about 2.9), then text with margins in the twenties. A fill character that
// happens to reach the start margin is not the start of the message,
// wherever it stands among the last fill characters; a weak message still
// starts at its first character.
TEST(CleanGateFigures, AFillCharacterBeforeTheTextDoesNotStartTheMessage) {
  struct Case {
    const char* what;
    std::vector<float> margins;  // fill characters, then text
    int fill;                    // how many of the margins are fill
  };
  const Case cases[] = {
      // Figures of a reception that let "<25>Q<10>" through.
      {"strong fill three before the text",
       {2.9f, 2.6f, 3.1f, 2.4f, 2.2f, 5.11f, 3.50f, 3.03f, 20.1f, 29.4f, 92.4f, 28.2f, 29.0f, 86.0f,
        80.8f, 20.0f},
       8},
      {"strong fill two before the text",
       {2.9f, 2.6f, 3.1f, 2.4f, 2.2f, 3.1f, 5.2f, 2.8f, 21.0f, 29.4f, 33.0f, 28.2f, 29.0f, 26.0f,
        30.8f, 20.0f},
       8},
      {"strong fill just before the text",
       {2.9f, 2.6f, 3.1f, 2.4f, 2.2f, 3.1f, 2.7f, 5.3f, 21.0f, 29.4f, 33.0f, 28.2f, 29.0f, 26.0f,
        30.8f, 20.0f},
       8},
      {"a weak message",
       {2.9f, 2.6f, 3.1f, 2.4f, 2.2f, 3.1f, 2.7f, 2.8f, 5.6f, 6.4f, 4.9f, 7.1f, 5.8f, 6.0f, 5.2f,
        6.6f},
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mt63TextGate gate;
    gate.Preset(Mt63TextGate::kClean, 32, 0);
    std::vector<unsigned char> codes;
    std::vector<CharacterFigures> figures;
    std::string text;
    for (std::size_t i = 0; i < c.margins.size(); ++i) {
      const bool fill = static_cast<int>(i) < c.fill;
      // Fill characters are 1 .. 31, text 'a' onwards.
      const unsigned char code = static_cast<unsigned char>(fill ? 1 + i : 'a' + (i - c.fill));
      codes.push_back(code);
      figures.push_back(CharacterFigures{c.margins[i], 20.0f, 0.9f, 1});
      if (!fill) text.push_back(static_cast<char>(code));
    }
    // One character per call, as the receiver reports them, then a null input.
    std::string out;
    char block[16];
    const Mt63GateSettings settings;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      CharacterBuffer one{1, 1, &codes[i]};
      const int n = gate.Process(one, &figures[i], true, 20.0f, 0.9f, settings, block, 16);
      out.append(block, static_cast<std::size_t>(n));
    }
    CharacterBuffer none{0, 0, nullptr};
    const int n = gate.Process(none, nullptr, false, 0.0f, 0.0f, settings, block, 16);
    out.append(block, static_cast<std::size_t>(n));
    EXPECT_EQ(Shown(out), Shown(text));
  }
}

// Figures of a stream at +10 dB: before a message, the decoder's choice of
// carrier positions rested for three characters on one that read the
// message's first code words early ("\r[G" with margins just above the
// start margin), moved on, and settled on the message's own before it. Only
// the message passes.
TEST(CleanGateFigures, NoMessageStartsWhileTheDecodersOffsetMoves) {
  struct Figure {
    unsigned char code;
    float margin;
    int offset;
  };
  const Figure stream[] = {
      {0x19, 2.35f, 9},  {0x0d, 5.77f, 2},  {0x5b, 5.29f, 2},  {0x47, 5.15f, 2},  {0x7b, 2.49f, 6},
      {0x30, 2.86f, 6},  {0x44, 2.92f, 6},  {0x25, 2.29f, 6},  {0x26, 2.89f, 6},  {0x70, 2.72f, 6},
      {0x1b, 2.95f, 10}, {0x52, 2.47f, 10}, {0x62, 3.55f, 10}, {0x3f, 2.26f, 10}, {0x4c, 2.87f, 10},
      {'M', 31.25f, 10}, {'S', 21.55f, 10}, {'G', 31.25f, 10}, {' ', 31.25f, 10}, {'1', 31.25f, 10},
      {'3', 21.55f, 10}, {'8', 31.25f, 10}};
  const int count = static_cast<int>(sizeof stream / sizeof stream[0]);
  // With the figures of the characters after each (as the receiver gives
  // them, the message going on after the last) or without (the gate holds
  // characters back to see them).
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "figures ahead" : "held back");
    Mt63TextGate gate;
    gate.Preset(Mt63TextGate::kClean, 32, 0);
    const Mt63GateSettings settings;
    std::string out;
    char block[16];
    for (int i = 0; i < count; ++i) {
      const Figure& f = stream[i];
      unsigned char code = f.code;
      CharacterFigures figures{f.margin, 20.0f, 1.0f, 1, f.offset};
      if (ahead) {
        figures.ahead = CharacterFigures::kAhead;
        for (int k = 0; k < CharacterFigures::kAhead; ++k) {
          const bool inside = i + 1 + k < count;
          figures.aheadCode[k] = inside ? stream[i + 1 + k].code : 'x';
          figures.aheadMargin[k] = inside ? stream[i + 1 + k].margin : 31.25f;
          figures.aheadConfidence[k] = 1.0f;
          figures.aheadLocked[k] = 1;
        }
      }
      CharacterBuffer one{1, 1, &code};
      const int n = gate.Process(one, &figures, true, 20.0f, 1.0f, settings, block, 16);
      out.append(block, static_cast<std::size_t>(n));
    }
    CharacterBuffer none{0, 0, nullptr};
    const int n = gate.Process(none, nullptr, false, 0.0f, 0.0f, settings, block, 16);
    out.append(block, static_cast<std::size_t>(n));
    EXPECT_EQ(Shown(out), "MSG 138");
  }
}

// The end of a message at +10 dB in the 500 Hz mode with idle symbols after
// it: the flush's run of code 0, then its last characters, read mostly from
// the idle symbols, with code 0 and others in turn just above noise. The
// receiver goes on reporting them during the null-input calls of a host
// ending the recording (five per call in this mode), wherever the
// recording ends: none of them is text.
TEST(CleanGateFigures, TheTailOfAFlushIsNotAMessage) {
  struct Figure {
    unsigned char code;
    float margin;
  };
  std::vector<Figure> stream;
  const std::string text = "lazy dog 0123456789.";
  const float textMargins[] = {31.2f, 21.5f, 31.2f, 1000.0f, 31.2f};
  for (std::size_t i = 0; i < text.size(); ++i) {
    stream.push_back({static_cast<unsigned char>(text[i]), textMargins[i % 5]});
  }
  for (float m : {1000.0f, 37.0f, 24.5f, 27.2f, 21.2f, 17.7f, 13.6f, 11.8f, 10.4f, 8.65f, 8.2f,
                  7.58f, 6.51f, 6.43f}) {
    stream.push_back({0, m});
  }
  const Figure tail[] = {{62, 5.12f},  {0, 6.24f},  {62, 4.31f},  {0, 5.37f},  {62, 3.10f},
                         {0, 4.38f},   {58, 3.39f}, {46, 3.90f},  {46, 3.08f}, {46, 2.84f},
                         {124, 3.61f}, {23, 2.56f}, {118, 2.46f}, {23, 3.47f}, {94, 2.85f}};
  stream.insert(stream.end(), std::begin(tail), std::end(tail));
  const std::size_t tailStart = text.size() + 14;
  // Where the recording ends, from a few characters into the flush to the
  // middle of its tail; after that the receiver reports silence (code 0,
  // margin 0).
  for (std::size_t end = tailStart - 6; end <= tailStart + 8; ++end) {
    SCOPED_TRACE(::testing::Message() << "recording ends " << static_cast<int>(end - tailStart)
                                      << " characters from the flush's tail");
    Mt63TextGate gate;
    gate.Preset(Mt63TextGate::kClean, 32, 0);
    const Mt63GateSettings settings;
    std::string out;
    char block[64];
    std::size_t next = 0;
    const auto call = [&](bool real, int count) {
      std::vector<unsigned char> codes;
      std::vector<CharacterFigures> figures;
      for (int i = 0; i < count; ++i, ++next) {
        const Figure f = next < stream.size() ? stream[next] : Figure{0, 0.0f};
        codes.push_back(f.code);
        figures.push_back(CharacterFigures{f.margin, 20.0f, 1.0f, 1});
      }
      CharacterBuffer buffer{count, count, codes.data()};
      const int n = gate.Process(buffer, figures.data(), real, 20.0f, 1.0f, settings, block, 64);
      out.append(block, static_cast<std::size_t>(n));
      return n;
    };
    while (next < end) call(true, 1);
    for (int calls = 0; calls < 20 && call(false, 5) != 0;) ++calls;
    EXPECT_EQ(Shown(out), Shown(text));
  }
}

class CleanGate : public LoadedModuleTest {};

// What follows the message on the air.
enum After { kIdle, kSilence, kNoise };

TEST_F(CleanGate, ACleanSignalGivesExactlyTheTextSent) {
  ASSERT_EQ(Settings().squelch, Mt63TextGate::kClean) << "the clean gate is the default";
  struct Case {
    int bandwidth, interleave;
    double rate;
    int block;
    After after;
    double snrDb;  // 0: no noise
  };
  // Every mode, the four host rates and blocks from 1 to 48000 samples,
  // idle, silence or noise after the message; +10 dB or no noise.
  const Case cases[] = {
      {500, 0, 8000, 160, kIdle, 10},      {500, 1, 11025, 48000, kSilence, 0},
      {1000, 0, 44100, 1, kNoise, 10},     {1000, 1, 48000, 8000, kIdle, 0},
      {2000, 0, 48000, 160, kSilence, 10}, {2000, 1, 8000, 7, kNoise, 10},
      {1000, 0, 11025, 48000, kNoise, 0},  {2000, 0, 44100, 8000, kIdle, 10},
  };
  std::uint32_t seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bandwidth << " Hz, interleave " << c.interleave << ", "
                                      << c.rate << " Hz in blocks of " << c.block << ", after "
                                      << c.after << ", SNR " << c.snrDb << ", seed " << seed);
    ASSERT_TRUE(InitMode(c.bandwidth, c.interleave, 32, c.rate, 1.0075));
    std::vector<std::int16_t> audio = IdleThroughExports(20);
    const std::size_t start = audio.size();
    const std::vector<std::int16_t> message = SendThroughExports(kMessage);
    audio.insert(audio.end(), message.begin(), message.end());
    const std::size_t end = audio.size();
    if (c.after == kIdle) {
      const std::vector<std::int16_t> idle = IdleThroughExports(60);
      audio.insert(audio.end(), idle.begin(), idle.end());
    } else {
      // Silence, or the noise alone once the noise is added.
      audio.resize(audio.size() + static_cast<std::size_t>(c.rate * 6.0), 0);
    }
    if (c.snrDb != 0.0 || c.after == kNoise) {
      AddNoise(audio, c.snrDb != 0.0 ? c.snrDb : 10.0, start, end, seed);
    }
    EXPECT_EQ(Shown(ReceiveUntilReleased(audio, c.block)), Shown(kMessage));
    ++seed;
  }
}

TEST_F(CleanGate, NoiseAndNullCallsAfterItGiveNothing) {
  // {bandwidth, interleave}: a minute of noise in each mode, then the
  // null-input calls of a host ending the recording.
  const int modes[][2] = {{500, 1}, {1000, 0}, {2000, 0}};
  std::uint32_t seed = 40;
  for (const auto& mode : modes) {
    SCOPED_TRACE(::testing::Message()
                 << mode[0] << " Hz, interleave " << mode[1] << ", seed " << seed);
    ASSERT_TRUE(InitMode(mode[0], mode[1], 32, 8000.0, 1.0));
    std::mt19937 random(seed++);
    std::normal_distribution<double> normal(0.0, 3000.0);
    std::vector<std::int16_t> audio(8000 * 60);
    for (std::int16_t& s : audio) s = static_cast<std::int16_t>(std::lround(normal(random)));
    EXPECT_EQ(Shown(ReceiveUntilReleased(audio, 160)), "");
  }
}

// Two messages in noise 10 dB below them, the second of which an earlier
// receiver decoded on the lock left from the first (or from the noise before
// it): both come out whole, and nothing else.
TEST_F(CleanGate, BothMessagesOfTheMessagePairRecordings) {
  const std::string folder = std::string(MT63_SHARED_FIXTURES) + "/message-pairs/";
  ASSERT_TRUE(InitMode(1000, 0, 32, 8000.0, 1.0));
  for (const char* name : {"start-lost.raw", "garbled.raw"}) {
    SCOPED_TRACE(name);
    std::ifstream file(folder + name, std::ios::binary);
    if (!file) GTEST_SKIP() << "no recording at " << folder << name;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::vector<std::int16_t> audio(bytes.size() / 2);
    for (std::size_t i = 0; i < audio.size(); ++i) {
      audio[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    ASSERT_TRUE(InitMode(1000, 0, 32, 8000.0, 1.0));
    EXPECT_EQ(Shown(ReceiveUntilReleased(audio, 160)),
              "MSG 022 THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 022"
              "MSG 023 THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 023");
  }
}

// Text that follows the sender's idle symbols (which the synchroniser reads
// half a fine ambiguity away from the text) just above 0 dB with the
// default correction: the track moves to the text before the data windows
// reach it, so no character is lost at the start. Another mode's signal on
// the air at +10 dB gives nothing: its flush, which this receiver reads as
// one code word over and over, starts no message.
TEST_F(CleanGate, NoStartLostAfterIdleAndNothingFromAnotherMode) {
  struct Case {
    int sentBandwidth, sentInterleave;
    int heardBandwidth, heardInterleave;
    double snrDb;
  };
  const Case cases[] = {
      {2000, 0, 2000, 0, 1},  {1000, 0, 1000, 0, 0},  {2000, 1, 2000, 1, 1},
      {2000, 1, 1000, 0, 10}, {2000, 0, 1000, 0, 10}, {1000, 1, 500, 0, 10},
  };
  for (const Case& c : cases) {
    for (std::uint32_t seed = 60; seed < 63; ++seed) {
      SCOPED_TRACE(::testing::Message()
                   << c.sentBandwidth << "/" << c.sentInterleave << " heard in " << c.heardBandwidth
                   << "/" << c.heardInterleave << ", SNR " << c.snrDb << ", seed " << seed);
      std::srand(seed);
      ASSERT_TRUE(InitMode(c.sentBandwidth, c.sentInterleave, 32, 8000, 1.0075));
      std::vector<std::int16_t> audio(8000, 0);
      const std::vector<std::int16_t> idle = IdleThroughExports(100);
      audio.insert(audio.end(), idle.begin(), idle.end());
      const std::size_t start = audio.size();
      const std::vector<std::int16_t> message = SendThroughExports(kMessage);
      audio.insert(audio.end(), message.begin(), message.end());
      const std::size_t end = audio.size();
      audio.resize(audio.size() + 8000 * 6, 0);
      AddNoise(audio, c.snrDb, start, end, seed);
      ASSERT_TRUE(InitMode(c.heardBandwidth, c.heardInterleave, 32, 8000, 1.0075));
      const bool same =
          c.sentBandwidth == c.heardBandwidth && c.sentInterleave == c.heardInterleave;
      EXPECT_EQ(Shown(ReceiveUntilReleased(audio, 160)), same ? Shown(kMessage) : "");
    }
  }
}

// A null-input call is one second of receiver time whatever the host rate,
// and a host that calls until one returns 0 gets the whole message even when
// the recording ends right after the flush.
TEST_F(CleanGate, NullInputReleasesOneSecondWhateverTheHostRate) {
  for (double rate : {8000.0, 48000.0}) {
    SCOPED_TRACE(rate);
    ASSERT_TRUE(InitMode(1000, 0, 32, rate, 1.0075));
    const std::vector<std::int16_t> audio = SendThroughExports(kMessage);
    std::vector<char> out(1024);
    DecodeKQDataA(audio.data(), static_cast<int>(audio.size()), out.data(), 1024);
    DecodeKQDataA(nullptr, 0, out.data(), 1024);
    // 8000 samples at the modem's rate: ten 100 ms symbols of the 1000 Hz mode.
    EXPECT_EQ(Module().session.receiver()->output.length, 10);
    ASSERT_TRUE(InitMode(1000, 0, 32, rate, 1.0075));
    EXPECT_EQ(Shown(ReceiveUntilReleased(SendThroughExports(kMessage), 4096)), Shown(kMessage));
  }
}

}  // namespace

// The clean gate holds nothing back once a message has started: at +10 dB
// each character of the message is shown by the same host call as through
// the classic gate, in every mode and at a short integration too (fewer
// characters ahead in the receiver).
TEST_F(CleanGate, ShowsEachCharacterAsSoonAsTheClassicGate) {
  struct Case {
    int bandwidth, interleave, integration;
  };
  const Case cases[] = {{500, 0, 32}, {1000, 0, 32}, {1000, 1, 32}, {2000, 1, 32}, {1000, 0, 10}};
  const int savedSquelch = Settings().squelch;
  std::uint32_t seed = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bandwidth << " Hz, interleave " << c.interleave
                                      << ", integration " << c.integration << ", seed " << seed);
    ASSERT_TRUE(InitMode(c.bandwidth, c.interleave, c.integration, 8000, 1.0));
    std::vector<std::int16_t> audio = IdleThroughExports(20);
    const std::size_t start = audio.size();
    const std::vector<std::int16_t> message = SendThroughExports(kMessage);
    audio.insert(audio.end(), message.begin(), message.end());
    const std::size_t end = audio.size();
    const std::vector<std::int16_t> idle = IdleThroughExports(60);
    audio.insert(audio.end(), idle.begin(), idle.end());
    AddNoise(audio, 10.0, start, end, seed++);
    // The host call that showed each character of the message, per gate.
    std::vector<int> shownBy[2];
    const int gates[2] = {Mt63TextGate::kClassic, Mt63TextGate::kClean};
    for (int g = 0; g < 2; ++g) {
      Settings().squelch = gates[g];
      ASSERT_TRUE(InitMode(c.bandwidth, c.interleave, c.integration, 8000, 1.0));
      std::string text;
      std::vector<int> calls;
      std::vector<char> out(512);
      int call = 0;
      for (std::size_t at = 0; at < audio.size(); at += 160, ++call) {
        const int n = static_cast<int>(std::min<std::size_t>(160, audio.size() - at));
        const int got = DecodeKQDataA(audio.data() + at, n, out.data(), 512);
        text.append(out.data(), static_cast<std::size_t>(got));
        calls.insert(calls.end(), static_cast<std::size_t>(got), call);
      }
      const std::size_t found = text.find(kMessage);
      ASSERT_NE(found, std::string::npos) << Shown(text);
      shownBy[g].assign(calls.begin() + static_cast<std::ptrdiff_t>(found),
                        calls.begin() + static_cast<std::ptrdiff_t>(found + kMessage.size()));
    }
    // Only the message's first characters wait, for the decoder's choice of
    // carrier positions to show itself settled: no later than the classic
    // gate shows the character kLookahead after them.
    const std::size_t first = static_cast<std::size_t>(Mt63TextGate::kLookahead);
    for (std::size_t i = 0; i < first; ++i) EXPECT_LE(shownBy[1][i], shownBy[0][first]) << i;
    EXPECT_EQ(std::vector<int>(shownBy[1].begin() + first, shownBy[1].end()),
              std::vector<int>(shownBy[0].begin() + first, shownBy[0].end()));
  }
  Settings().squelch = savedSquelch;
}
