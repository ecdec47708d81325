// The eight exports driven as a host could drive them: any order the host's
// calling rules allow (transmit and receive only after an InitKQMode that
// returned 1), any rate, any text, any block of samples, any room. The input
// is read as a script of calls; every result is checked against what a host
// may rely on, and every buffer is exactly as large as the host says, so the
// sanitizers catch a write or read beyond it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "KQ_MT63.h"
#include "module/module_frame.h"
#include "module/module_state.h"

namespace {

// A host's rates, the edges of the accepted range and numbers that are no
// rates at all.
constexpr double kRates[] = {
    8000.0,
    11025.0,
    22050.0,
    44100.0,
    48000.0,
    96000.0,
    192000.0,
    6000.0,
    5999.999,
    0.0,
    -1.0,
    -48000.0,
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::max(),
    std::numeric_limits<double>::denorm_min(),
    1e6,
    1e9,
    1e300,
};

// Host sample counts are bounded so that one input takes a few milliseconds
// under the sanitizers (some hundreds of inputs a second): samples made and
// samples decoded share one budget per input. A loopback of a short text at
// 2000 Hz and 8000 samples per second, integration 4, passes its first
// character after about 17 000 (the interleave, 32 symbols of 400 samples,
// and twice the integration).
constexpr int kMostSamplesPerCall = 8000;
constexpr long kMostSamplesPerInput = 24000;
constexpr int kMostCalls = 48;
constexpr int kMostLoopbackText = 6;
// InitKQMode takes any rate, but one transmit step makes rate / 8000 host
// samples per modem sample: at 1e9 a single symbol is 5e7 samples and
// seconds of work. Above this rate the script initialises but sends nothing.
constexpr double kHighestTransmitRate = 1e6;

// KQ_MT63_FUZZ_TRACE set: every call is printed, to replay a finding.
bool trace = false;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

double ConsumeRate(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.PickValueInArray(kRates);
  return in.ConsumeFloatingPoint<double>();
}

// Samples of the kinds a sound card or a bad cable delivers, or the raw
// bytes of the input.
void FillSamples(FuzzedDataProvider& in, std::int16_t* samples, int count) {
  const int kind = in.ConsumeIntegralInRange(0, 5);
  const int period = in.ConsumeIntegralInRange(1, 400);
  const std::int16_t level = in.ConsumeIntegral<std::int16_t>();
  std::uint32_t state = in.ConsumeIntegral<std::uint32_t>() | 1u;
  const std::vector<std::uint8_t> raw =
      in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 4096));
  for (int i = 0; i < count; ++i) {
    switch (kind) {
      case 0:  // square wave
        samples[i] =
            (i % period) < (period + 1) / 2 ? level : static_cast<std::int16_t>(-level - 1);
        break;
      case 1:  // DC
        samples[i] = level;
        break;
      case 2:  // one click
        samples[i] = i == period ? level : 0;
        break;
      case 3:  // white noise
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        samples[i] = static_cast<std::int16_t>(state >> 16);
        break;
      case 4:  // the input's own bytes, repeated
        samples[i] = raw.size() >= 2
                         ? static_cast<std::int16_t>(raw[(2 * i) % (raw.size() - 1)] |
                                                     raw[(2 * i + 1) % (raw.size() - 1)] << 8)
                         : 0;
        break;
      default:  // silence
        samples[i] = 0;
        break;
    }
  }
}

// Adds to `samples` what a radio path does to the module's own signal: a
// gain of 2^-shift and white noise of amplitude 2^noiseBits (none at 0),
// saturating at the 16-bit range.
void Distort(std::vector<std::int16_t>& samples, int shift, int noiseBits, std::uint32_t state) {
  state |= 1u;
  for (std::int16_t& sample : samples) {
    int value = sample >> shift;
    if (noiseBits > 0) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      value += static_cast<int>(state >> (32 - noiseBits)) - (1 << (noiseBits - 1));
    }
    sample = static_cast<std::int16_t>(std::max(-32768, std::min(32767, value)));
  }
}

// A host's settings as the profile or the setup dialog leave them.
void ConsumeSettings(FuzzedDataProvider& in, ModeSettings& s) {
  s.bandwidth = in.PickValueInArray({500, 1000, 2000});
  s.interleave = in.ConsumeIntegralInRange(0, 1);
  s.integrationLength = in.ConsumeIntegralInRange(0, 100);
  // Exactly 1 now and then: at 8000 both converters are then bypassed.
  s.correctionFactor = in.ConsumeBool() ? 1.0 : in.ConsumeFloatingPointInRange(0.9, 1.1);
  s.snrThreshold = in.ConsumeFloatingPointInRange(0.0f, 24.0f);
  s.confidenceThreshold = in.ConsumeFloatingPointInRange(0.0f, 1.0f);
  s.inputGain = in.PickValueInArray({0.0f, 0.1666f, 1.0f, 2.0f, 6.0f, 24.0f});
  s.filterAfterTransmit = in.ConsumeBool();
  s.squelch = in.ConsumeIntegralInRange(0, 2);  // every text gate
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No profile: the settings start from their defaults on every load.
  setenv("KQ_MT63_PROFILE", "/nonexistent/kq_mt63_fuzz/KQ_MT63", 1);
  trace = std::getenv("KQ_MT63_FUZZ_TRACE") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (ModuleLoad() != 0) return 0;
  ConsumeSettings(in, Module().settings);
  bool ready = false;
  bool transmitReady = false;
  long samplesLeft = kMostSamplesPerInput;

  for (int call = 0; call < kMostCalls && in.remaining_bytes() > 0; ++call) {
    switch (in.ConsumeIntegralInRange(0, 8)) {
      case 0: {
        const double rate = ConsumeRate(in);
        if (trace)
          std::fprintf(stderr, "InitKQMode(%.17g) bandwidth %d\n", rate,
                       Module().settings.bandwidth);
        const int result = InitKQMode(rate);
        Check(result == 0 || result == 1, "InitKQMode returns 0 or 1");
        ready = result == 1;
        transmitReady =
            ready && Module().session.sampleRate() * Module().settings.correctionFactor <=
                         kHighestTransmitRate;
        break;
      }
      case 1: {
        if (!transmitReady || samplesLeft <= 0) break;
        const int capacity =
            in.ConsumeIntegralInRange(0, static_cast<int>(std::min<long>(20000, samplesLeft)));
        const std::vector<std::uint8_t> text =
            in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 40));
        std::unique_ptr<std::int16_t[]> out(new std::int16_t[static_cast<std::size_t>(capacity)]);
        if (trace)
          std::fprintf(stderr, "EncodeKQDataA(room %d, %zu bytes)\n", capacity, text.size());
        const int written =
            EncodeKQDataA(out.get(), capacity, reinterpret_cast<const char*>(text.data()),
                          static_cast<int>(text.size()));
        Check(written >= 0 && written <= capacity, "EncodeKQDataA writes within its room");
        Check(HasKQData() == 1, "EncodeKQDataA arms the flush");
        samplesLeft -= written;
        break;
      }
      case 2: {
        if (!transmitReady || samplesLeft <= 0) break;
        const int capacity =
            in.ConsumeIntegralInRange(0, static_cast<int>(std::min<long>(20000, samplesLeft)));
        std::unique_ptr<std::int16_t[]> out(new std::int16_t[static_cast<std::size_t>(capacity)]);
        for (int i = 0; i < capacity; ++i) out[i] = 0x5555;
        if (trace) std::fprintf(stderr, "GetKQTwiddle(room %d)\n", capacity);
        const int written = GetKQTwiddle(out.get(), capacity);
        Check(written >= 0 && written <= capacity, "GetKQTwiddle writes within its room");
        for (int i = written; i < capacity; ++i)
          Check(out[i] == 0, "GetKQTwiddle clears the rest of its room");
        samplesLeft -= written;
        break;
      }
      case 3: {
        if (!ready) break;
        const int count = static_cast<int>(
            std::min<long>(in.ConsumeIntegralInRange(0, kMostSamplesPerCall), samplesLeft));
        samplesLeft -= count;
        const int capacity = in.ConsumeIntegralInRange(0, 600);
        const bool nullInput = in.ConsumeIntegralInRange(0, 7) == 0;
        std::unique_ptr<std::int16_t[]> samples;
        if (!nullInput) {
          samples.reset(new std::int16_t[static_cast<std::size_t>(count)]);
          FillSamples(in, samples.get(), count);
        }
        std::unique_ptr<char[]> out(new char[static_cast<std::size_t>(capacity)]);
        if (trace)
          std::fprintf(stderr, "DecodeKQDataA(%s, %d, room %d)\n", nullInput ? "null" : "samples",
                       count, capacity);
        const int got = DecodeKQDataA(nullInput ? nullptr : samples.get(), nullInput ? 0 : count,
                                      out.get(), capacity);
        Check(got >= 0 && got <= capacity, "DecodeKQDataA writes within its room");
        break;
      }
      case 4: {
        const int flush = HasKQData();
        Check(flush == 0 || flush == 1, "HasKQData returns 0 or 1");
        break;
      }
      case 5: {
        ModeDescriptor descriptor;
        std::memset(&descriptor, 0xAB, sizeof descriptor);
        descriptor.size =
            in.ConsumeBool() ? KQ_MODE_DESCRIPTOR_SIZE : in.ConsumeIntegral<std::uint32_t>();
        const int result =
            GetKQSetup(in.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : &descriptor);
        Check(result == 0 || result == 1, "GetKQSetup returns 0 or 1");
        break;
      }
      case 6: {
        const double frequency = GetKQInternalFrequency();
        Check(frequency == Module().settings.bandwidth, "GetKQInternalFrequency is the bandwidth");
        break;
      }
      case 7:
        // The setup dialog changes the settings between calls.
        ConsumeSettings(in, Module().settings);
        break;
      default: {
        // A transmission heard back: text out through EncodeKQDataA and
        // GetKQTwiddle, then that audio (weaker, noisier) into
        // DecodeKQDataA in blocks, so that the receiver decodes characters
        // and the gate opens, holds its tail and suppresses its own echo.
        if (!transmitReady) break;
        const std::vector<std::uint8_t> text =
            in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(1, kMostLoopbackText));
        const int shift = in.ConsumeIntegralInRange(0, 15);
        const int noiseBits = in.ConsumeIntegralInRange(0, 15);
        const std::uint32_t noiseState = in.ConsumeIntegral<std::uint32_t>();
        const int block = in.ConsumeIntegralInRange(1, 4000);
        const int capacity = in.ConsumeIntegralInRange(0, 64);
        const ModeSettings& s = Module().settings;
        const int perSymbol = static_cast<int>(Module().session.sampleRate() * s.correctionFactor *
                                               100.0 / s.bandwidth) +
                              8;
        std::vector<std::int16_t> audio(static_cast<std::size_t>(perSymbol) * text.size());
        if (trace)
          std::fprintf(stderr, "loopback(%zu bytes, shift %d, noise %d, blocks %d)\n", text.size(),
                       shift, noiseBits, block);
        int made = EncodeKQDataA(audio.data(), static_cast<int>(audio.size()),
                                 reinterpret_cast<const char*>(text.data()),
                                 static_cast<int>(text.size()));
        Check(made >= 0 && made <= static_cast<int>(audio.size()),
              "EncodeKQDataA writes within its room");
        audio.resize(static_cast<std::size_t>(made));
        std::vector<std::int16_t> step(static_cast<std::size_t>(perSymbol));
        while (HasKQData() == 1 && static_cast<long>(audio.size()) < samplesLeft) {
          const int n = GetKQTwiddle(step.data(), perSymbol);
          Check(n >= 0 && n <= perSymbol, "GetKQTwiddle writes within its room");
          if (n == 0) break;
          audio.insert(audio.end(), step.begin(), step.begin() + n);
        }
        if (static_cast<long>(audio.size()) > samplesLeft)
          audio.resize(static_cast<std::size_t>(samplesLeft));
        samplesLeft -= static_cast<long>(audio.size());
        Distort(audio, shift, noiseBits, noiseState);
        std::unique_ptr<char[]> out(new char[static_cast<std::size_t>(capacity)]);
        int decoded = 0;
        for (std::size_t at = 0; at < audio.size(); at += static_cast<std::size_t>(block)) {
          const int count = static_cast<int>(
              std::min<std::size_t>(static_cast<std::size_t>(block), audio.size() - at));
          const int got = DecodeKQDataA(audio.data() + at, count, out.get(), capacity);
          Check(got >= 0 && got <= capacity, "DecodeKQDataA writes within its room");
          if (trace) std::fprintf(stderr, "%.*s", got, out.get());
          decoded += got;
        }
        if (trace)
          std::fprintf(stderr, "\n  %zu samples heard back, %d characters passed\n", audio.size(),
                       decoded);
        break;
      }
    }
  }
  ModuleUnload();
  return 0;
}
