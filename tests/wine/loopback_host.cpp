// Loopback through KQ_MT63.dll under wine, exactly as a host calls it:
// InitKQMode, EncodeKQDataA for the text, GetKQTwiddle until HasKQData is 0,
// then DecodeKQDataA on that audio in the host's blocks and null-input calls
// until the receiver has let go of everything. The text must come out whole
// for every bandwidth and interleave, at host rates with and without the
// converters, and whatever the block size.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/wine/modem_dll.h"
#include "tests/wine/wine_check.h"

namespace {

const char kMessage[] = "CQ CQ de KQ: loopback 0123456789 through the DLL.";

// {bandwidth, interleave (0 short, 1 long), host rate, correction x 10000,
// host samples per DecodeKQDataA call}. Not the whole cross product: every
// mode, every rate (8000 bypassing both converters at correction 1.0 and
// using both at the default 1.0075), and each block size (one sample, 20 ms,
// a whole second) at several rates.
struct LoopCase {
  int bandwidth;
  int interleave;
  int rate;
  int correction10000;
  int block;
};
const LoopCase kCases[] = {
    {500, 0, 8000, 10000, 1},       {500, 1, 48000, 10075, 960},    {1000, 0, 8000, 10075, 160},
    {1000, 1, 11025, 10000, 11025}, {2000, 0, 48000, 10000, 48000}, {2000, 1, 8000, 10000, 1},
    {500, 0, 11025, 10075, 220},    {1000, 0, 48000, 10075, 1},     {2000, 1, 11025, 10075, 8000},
    {1000, 1, 8000, 10075, 8000},
};

// Default integration length (the profile leaves it out).
constexpr int kIntegrationLength = 32;
// A null-input call pushes this many zeros at the host rate.
constexpr int kReleaseBlock = 8000;

int ModemSymbolSamples(int bandwidth) { return 800000 / bandwidth; }

double HostPerModem(const LoopCase& c) { return c.rate * (c.correction10000 / 10000.0) / 8000.0; }

std::vector<std::int16_t> Send(const ModemDll& dll, const LoopCase& c) {
  const int step =
      static_cast<int>(std::ceil(ModemSymbolSamples(c.bandwidth) * HostPerModem(c))) + 4;
  const int length = static_cast<int>(sizeof kMessage - 1);
  std::vector<std::int16_t> audio(static_cast<std::size_t>(step) * length + 1);
  const int written =
      dll.EncodeKQDataA(audio.data(), static_cast<int>(audio.size()), kMessage, length);
  audio.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  // Room for two step blocks per call.
  std::vector<std::int16_t> block(2 * static_cast<std::size_t>(step) + 1);
  for (int calls = 0; dll.HasKQData() != 0 && calls < 200; ++calls) {
    const int n = dll.GetKQTwiddle(block.data(), static_cast<int>(block.size()));
    audio.insert(audio.end(), block.begin(), block.begin() + n);
  }
  return audio;
}

// Enough null-input calls to carry out what the receiver still holds: a
// character leaves it D + 2b - 1 symbols after it went in, and the tail after
// the squelch closes lasts as long; a few symbols more for the filters.
int ReleaseCalls(const LoopCase& c) {
  const int depth = c.interleave != 0 ? 64 : 32;
  const double symbols = depth + 2 * kIntegrationLength + 4;
  const double hostSamples = symbols * ModemSymbolSamples(c.bandwidth) * HostPerModem(c);
  return static_cast<int>(std::ceil(hostSamples / kReleaseBlock)) + 1;
}

std::string Receive(const ModemDll& dll, const LoopCase& c,
                    const std::vector<std::int16_t>& audio) {
  std::string text;
  std::vector<char> out(static_cast<std::size_t>(c.block) / 100 + 256);
  const int capacity = static_cast<int>(out.size());
  for (std::size_t start = 0; start < audio.size(); start += static_cast<std::size_t>(c.block)) {
    const std::size_t left = audio.size() - start;
    const int n = static_cast<int>(left < static_cast<std::size_t>(c.block) ? left : c.block);
    const int got = dll.DecodeKQDataA(audio.data() + start, n, out.data(), capacity);
    text.append(out.data(), static_cast<std::size_t>(got > 0 ? got : 0));
  }
  const int calls = ReleaseCalls(c);
  for (int i = 0; i < calls; ++i) {
    const int got = dll.DecodeKQDataA(nullptr, 0, out.data(), capacity);
    text.append(out.data(), static_cast<std::size_t>(got > 0 ? got : 0));
  }
  return text;
}

// Printable form of what came out (the receiver's bytes as they are).
std::string Printable(const std::string& text) {
  std::string shown;
  for (char ch : text) shown.push_back(ch >= 32 && ch < 127 ? ch : '.');
  return shown;
}

}  // namespace

int main() {
  for (const LoopCase& c : kCases) {
    ModemDll dll({c.bandwidth, c.interleave, c.correction10000});
    if (!CHECK(dll.ok())) continue;
    if (!CHECK(dll.InitKQMode(c.rate) == 1)) continue;
    const std::vector<std::int16_t> audio = Send(dll, c);
    CHECK(dll.HasKQData() == 0);
    const std::string text = Receive(dll, c, audio);
    const std::size_t at = text.find(kMessage);
    std::printf("%4d Hz %s, %5d Hz x %.4f, blocks of %5d: %zu samples, %zu characters out, %s\n",
                c.bandwidth, c.interleave != 0 ? "long " : "short", c.rate,
                c.correction10000 / 10000.0, c.block, audio.size(), text.size(),
                at != std::string::npos ? "whole" : "NOT whole");
    if (!CHECK(at != std::string::npos)) std::printf("  received: %s\n", Printable(text).c_str());
  }
  return wine_check::Finish("loopback_host");
}
