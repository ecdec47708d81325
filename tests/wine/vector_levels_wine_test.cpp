// The 32-bit build's vector levels against each other under wine: the AVX2
// variants of the FFT, the converter (both directions, both kinds), the
// splitter, the combiner, the sample conversions and the receiver (its
// synchroniser and both detectors), and the AVX-512 variants of the FFT and
// the converter, give the plain bits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/complex_fft.h"
#include "dsp/mt63_tables.h"
#include "dsp/quadrature_combiner.h"
#include "dsp/quadrature_splitter.h"
#include "dsp/rate_converter.h"
#include "dsp/sample_conversion.h"
#include "dsp/vector_dispatch.h"
#include "mt63/mt63_receiver.h"
#include "mt63/mt63_transmitter.h"
#include "tests/wine/wine_check.h"

namespace {

// The generator is seeded afresh on each call, so the same seed and count give the same values in
// [-1, 1). RunAll relies on this: each level must start from identical input, or its bytes could
// not be compared with another level's.
std::vector<float> Samples(unsigned seed, int count) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(static_cast<std::size_t>(count));
  for (float& v : x) v = uniform(random);
  return x;
}

// Everything the levels compute from one input, as raw bytes.
std::vector<unsigned char> RunAll(VectorLevel level) {
  // Selected before any object below is constructed or preset, so setup and processing both run
  // under the requested level. The selection is not put back on return; the next RunAll call sets
  // its own.
  SelectVectorLevel(level);
  std::vector<unsigned char> bytes;
  // Results are kept as bytes, so the final comparison is stricter than one of floats: 0.0f and
  // -0.0f count as different, while NaNs with the same bits count as equal.
  const auto append = [&bytes](const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + size);
  };
  const std::vector<float> x = Samples(63, 9600);

  ComplexFft fft;
  if (fft.Preset(512) == 0) {
    std::vector<Complex> frame(512);
    std::memcpy(frame.data(), x.data(), sizeof(Complex) * 512);
    fft.Transform(frame.data());
    append(frame.data(), sizeof(Complex) * 512);
  }
  for (float ratio : {8000.0f / 48000.0f, 8000.0f / 44100.0f, 48000.0f / 8000.0f * 1.0075f}) {
    // Each kind starts with a new converter, so nothing carries over from the nearest run into the
    // interpolated one.
    for (int kind = 0; kind < 2; ++kind) {
      RateConverter converter;
      if (PresetForRatio(converter, 32, 16, ratio) != 0) continue;
      FloatBuffer input;
      if (input.EnsureCapacity(1200) != 0) continue;
      // Eight blocks of 1200 use up exactly the 9600 samples. The converter lives across them, so
      // whatever state it carries over a block boundary is part of the comparison.
      for (int block = 0; block < 8; ++block) {
        std::memcpy(input.data, x.data() + block * 1200, sizeof(float) * 1200);
        input.length = 1200;
        if (kind == 0)
          converter.ProcessNearest(input);
        else
          converter.ProcessInterpolated(input);
        append(converter.output.data,
               sizeof(float) * static_cast<std::size_t>(converter.output.length));
      }
    }
  }
  const struct {
    int length;
    const float* i;
    const float* q;
    int ratio;
  } bands[] = {{kAliasFilter500Length, AliasFilter500I, AliasFilter500Q, 8},
               {kAliasFilter1000Length, AliasFilter1000I, AliasFilter1000Q, 4},
               {kAliasFilter2000Length, AliasFilter2000I, AliasFilter2000Q, 2}};
  for (const auto& band : bands) {
    QuadratureSplitter splitter;
    FloatBuffer audio;
    if (splitter.Preset(band.length, band.i, band.q, band.ratio) == 0 &&
        audio.EnsureCapacity(3200) == 0) {
      std::memcpy(audio.data, x.data(), sizeof(float) * 3200);
      audio.length = 3200;
      splitter.Process(audio);
      append(splitter.output.data,
             sizeof(Complex) * static_cast<std::size_t>(splitter.output.length));
    }
    QuadratureCombiner combiner;
    ComplexBuffer low;
    if (combiner.Preset(band.length, band.i, band.q, band.ratio) == 0 &&
        low.EnsureCapacity(400) == 0) {
      std::memcpy(low.data, x.data(), sizeof(Complex) * 400);
      low.length = 400;
      combiner.Process(low);
      append(combiner.output.data,
             sizeof(float) * static_cast<std::size_t>(combiner.output.length));
    }
  }
  // The transmitter's text with a little of the noise above, in every mode.
  for (int bandwidth : {500, 1000, 2000}) {
    for (int detector = 0; detector < 2; ++detector) {
      // The idle symbols draw on rand(): the same sequence for every level.
      std::srand(1);
      Mt63Transmitter transmitter;
      Mt63Receiver receiver;
      if (transmitter.Preset(bandwidth, 0) != 0 || receiver.Preset(bandwidth, 0, 8, detector) != 0)
        continue;
      // The noise position runs on from block to block and wraps at 9600. With 1600 samples to a
      // symbol it comes round every six symbols. It restarts at 0 for each mode and detector,
      // which keeps the input the same at every level.
      std::size_t noise = 0;
      for (int symbol = 0; symbol < 120; ++symbol) {
        if (symbol < 40)
          transmitter.SendChar(static_cast<unsigned char>('A' + symbol % 26));
        else
          transmitter.SendIdle();
        // The transmitter's output is only reachable through a const reference, so the noise is
        // added in a separate buffer.
        FloatBuffer block;
        const FloatBuffer& sent = transmitter.output();
        if (block.EnsureCapacity(sent.length) != 0) continue;
        for (int i = 0; i < sent.length; ++i, noise = (noise + 1) % x.size())
          block.data[i] = sent.data[i] + 0.05f * x[noise];
        block.length = sent.length;
        receiver.Process(block);
        append(receiver.output.data, static_cast<std::size_t>(receiver.output.length));
        append(receiver.figures, sizeof(CharacterFigures) * receiver.output.length);
        // Taken after every symbol, even when the receiver gave no character, so a deviation in
        // its running state shows although the decoded text agrees.
        const float figures[] = {receiver.SignalToNoise(), receiver.Confidence(),
                                 receiver.synchroniser().timing(),
                                 receiver.synchroniser().frequencyBins()};
        append(figures, sizeof figures);
        // Appended apart from the float array because narrowing the double could hide a difference
        // in its low bits.
        const double clock = receiver.synchroniser().ClockErrorPpm();
        append(&clock, sizeof clock);
      }
    }
  }
  std::vector<std::int16_t> pcm(x.size());
  // At a scale of 40000, inputs beyond about ±0.819 leave the 16-bit range (0.9 becomes 36000), so
  // the levels must also agree on out-of-range samples.
  FloatsToPcm16Samples(x.data(), pcm.data(), static_cast<int>(x.size()), 40000.0f);
  append(pcm.data(), sizeof(std::int16_t) * pcm.size());
  std::vector<float> back(x.size());
  Pcm16SamplesToFloats(pcm.data(), back.data(), static_cast<int>(x.size()), 1.0f / 32768.0f);
  append(back.data(), sizeof(float) * back.size());
  return bytes;
}

}  // namespace

int main() {
  const VectorLevel supported = SupportedVectorLevel();
  std::printf("supported vector level %d (0 plain, 1 AVX2, 2 AVX-512)\n",
              static_cast<int>(supported));
  const std::vector<unsigned char> plain = RunAll(VectorLevel::kPlain);
  // Failed presets skip their part silently, and two equally short runs would still match. The
  // closing conversions alone give 9600 * 2 + 9600 * 4 = 57600 bytes, so a run holding nothing
  // else fails here.
  CHECK(plain.size() > 100000);
  // The levels are ordered, so a machine with AVX-512 runs both blocks, each against the plain
  // bytes. An unsupported level is reported but does not fail the test.
  if (supported >= VectorLevel::kAvx2) {
    const std::vector<unsigned char> avx2 = RunAll(VectorLevel::kAvx2);
    CHECK_EQ_INT(avx2.size(), plain.size());
    CHECK(avx2 == plain);
  } else {
    std::printf("no AVX2 here: only the plain level ran\n");
  }
  if (supported >= VectorLevel::kAvx512) {
    const std::vector<unsigned char> avx512 = RunAll(VectorLevel::kAvx512);
    CHECK_EQ_INT(avx512.size(), plain.size());
    CHECK(avx512 == plain);
  } else {
    std::printf("no AVX-512 here: its variants did not run\n");
  }
  return wine_check::Finish("vector_levels_wine_test");
}
