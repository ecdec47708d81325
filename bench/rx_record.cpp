// Everything the receiver reports for a fixed set of signals, as text with
// the floating-point figures in hexadecimal: two builds (or two vector
// levels) that print the same lines give the same bits. Every mode and both
// detectors, at 8000, 11025, 44100 and 48000 Hz, each clean and with noise
// and a 3000 ppm clock error, through Mt63Session as a host drives it.
//   rx_record [LEVEL] > record.txt   (LEVEL 0 plain, 1 AVX2; default the supported one)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/vector_dispatch.h"
#include "mt63/mt63_receiver.h"
#include "mt63/mt63_session.h"

namespace {

// %a writes a double's exact bits, and a float widens to double without loss, so no decimal
// rounding can hide a difference in the last bit.
void PrintFigure(const char* name, double value) { std::printf(" %s=%a", name, value); }

// Host samples of the text between 0.7 s of silence and 14 s of idle symbols.
std::vector<std::int16_t> Transmit(Mt63Session& sender, double rate, const char* text) {
  std::vector<std::int16_t> audio(static_cast<std::size_t>(rate * 0.7), 0);
  std::vector<std::int16_t> block(4000000);
  int n = sender.Encode(block.data(), static_cast<int>(block.size()), text,
                        static_cast<int>(std::strlen(text)));
  audio.insert(audio.end(), block.begin(), block.begin() + n);
  // Counted from the end of the text, so at 8000 Hz at least 112000 samples follow it. The loop
  // goes on past this point while a flush is pending, and the last block may overshoot it.
  const std::size_t end = audio.size() + static_cast<std::size_t>(rate * 14.0);
  while (sender.FlushPending() || audio.size() < end) {
    n = sender.Twiddle(block.data(), 20000);
    audio.insert(audio.end(), block.begin(), block.begin() + n);
  }
  return audio;
}

}  // namespace

int main(int argc, char** argv) {
  // Seeded once for the whole run: whatever draws from std::rand carries on from case to case, so
  // adding or reordering cases can change the later ones.
  std::srand(1);
  if (argc > 1) SelectVectorLevel(static_cast<VectorLevel>(std::atoi(argv[1])));
  const char* text = "The quick brown fox jumps over the lazy dog 0123456789. CQ CQ de test ";
  // 2 * 3 * 2 * 4 * 2 = 96 cases in a fixed order, so that two records can be compared line by
  // line.
  for (int detector = 0; detector < 2; ++detector) {
    for (int bandwidth : {500, 1000, 2000}) {
      for (int interleave = 0; interleave < 2; ++interleave) {
        for (double rate : {8000.0, 11025.0, 44100.0, 48000.0}) {
          for (int impaired = 0; impaired < 2; ++impaired) {
            Mt63Settings sent;
            sent.bandwidth = bandwidth;
            sent.interleave = interleave;
            sent.detector = detector;
            sent.correctionFactor = impaired != 0 ? 1.003 : 1.0;
            Mt63Settings received = sent;
            // The receiver keeps 1.0 while an impaired sender uses 1.003; that mismatch is the
            // 3000 ppm.
            received.correctionFactor = 1.0;
            received.squelch = 2;
            // Fresh sessions for each case, so no receiver state leaks from one into the next.
            Mt63Session sender;
            Mt63Session receiver;
            if (sender.Create() != 0 || sender.Init(rate, sent) != 0 || receiver.Create() != 0 ||
                receiver.Init(rate, received) != 0) {
              std::fprintf(stderr, "rx_record: a session could not be set up\n");
              return 1;
            }
            std::vector<std::int16_t> audio = Transmit(sender, rate, text);
            if (impaired != 0) {
              // The detector is left out of the seed, so both detectors get the same noise: 1000
              // long at 8000 Hz gives 1234 + 1000 + 1 + 8000 = 10235. The standard fixes mt19937's
              // numbers but not normal_distribution's, so records compare only between builds with
              // the same standard library.
              std::mt19937 random(1234 + bandwidth + interleave + static_cast<int>(rate));
              std::normal_distribution<double> noise(0.0, 3000.0);
              for (std::int16_t& s : audio) {
                // Halving the signal leaves headroom for the noise, and the clamp must come before
                // the cast: 10000 + 25000 = 35000 would not fit in 16 bits and becomes 32767.
                const double v = std::max(-32767.0, std::min(32767.0, 0.5 * s + noise(random)));
                s = static_cast<std::int16_t>(std::lround(v));
              }
            }
            std::printf("== detector %d bandwidth %d long %d rate %g impaired %d samples %zu\n",
                        detector, bandwidth, interleave, rate, impaired, audio.size());
            char out[4096];
            // The 7 extra samples keep blocks off whole 20 ms steps: 167 samples at 8000 Hz, 227
            // at 11025 Hz.
            const std::size_t block = static_cast<std::size_t>(rate / 50.0) + 7;
            for (std::size_t start = 0; start < audio.size(); start += block) {
              const int count = static_cast<int>(std::min(block, audio.size() - start));
              receiver.Decode(audio.data() + start, count, out, sizeof out, received);
              const Mt63Receiver& r = *receiver.receiver();
              // One line per block even when no character came out, so a drift in the receiver's
              // state shows at the block where it starts.
              std::printf("%zu n%d", start, r.output.length);
              PrintFigure("snr", r.SignalToNoise());
              PrintFigure("confidence", r.Confidence());
              PrintFigure("offset", r.FrequencyOffsetHz());
              PrintFigure("ppm", r.ClockErrorPpm());
              PrintFigure("timing", r.synchroniser().timing());
              PrintFigure("magnitude", r.synchroniser().magnitude());
              std::printf(" locked%d", r.synchroniser().locked() ? 1 : 0);
              for (int i = 0; i < r.output.length; ++i) {
                // The character goes out as its number, so a decoded line break cannot split the
                // record's line.
                std::printf(" [%d", r.output.data[i]);
                PrintFigure("margin", r.figures[i].margin);
                PrintFigure("snr", r.figures[i].signalToNoise);
                PrintFigure("confidence", r.figures[i].confidence);
                std::printf(" locked%d]", r.figures[i].locked);
              }
              std::printf("\n");
            }
          }
        }
      }
    }
  }
  return 0;
}
