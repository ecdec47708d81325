// The eight exports driven as a host could drive them: any order the host's
// calling rules allow (transmit and receive only after an InitKQMode that
// returned 1), any rate, any text, any block of samples, any room. The input
// is read as a script of calls; every result is checked against what a host
// may rely on, and every buffer is exactly as large as the host says, so the
// sanitizers catch a write or read beyond it.
#include <fuzzer/FuzzedDataProvider.h>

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
    8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 6000.0, 5999.999, 0.0, -1.0, -48000.0,
    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max(),
    std::numeric_limits<double>::denorm_min(), 1e6, 1e9, 1e300,
};

// Host sample counts are bounded so that one input runs in well under a
// second under the sanitizers: a block of up to three seconds at 48000, and
// four such seconds in all per input.
constexpr int kMostSamplesPerCall = 3 * 48000;
constexpr long kMostSamplesPerInput = 4 * 48000;
constexpr int kMostCalls = 48;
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
  const std::vector<std::uint8_t> raw = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 4096));
  for (int i = 0; i < count; ++i) {
    switch (kind) {
      case 0:  // square wave
        samples[i] = (i % period) < (period + 1) / 2 ? level : static_cast<std::int16_t>(-level - 1);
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
        samples[i] = raw.size() >= 2 ? static_cast<std::int16_t>(raw[(2 * i) % (raw.size() - 1)] |
                                                                  raw[(2 * i + 1) % (raw.size() - 1)] << 8)
                                     : 0;
        break;
      default:  // silence
        samples[i] = 0;
        break;
    }
  }
}

// A host's settings as the profile or the setup dialog leave them.
void ConsumeSettings(FuzzedDataProvider& in, ModeSettings& s) {
  s.bandwidth = in.PickValueInArray({500, 1000, 2000});
  s.interleave = in.ConsumeIntegralInRange(0, 1);
  s.integrationLength = in.ConsumeIntegralInRange(0, 100);
  s.correctionFactor = in.ConsumeFloatingPointInRange(0.9, 1.1);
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
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0: {
        const double rate = ConsumeRate(in);
        if (trace) std::fprintf(stderr, "InitKQMode(%.17g) bandwidth %d\n", rate, Module().settings.bandwidth);
        const int result = InitKQMode(rate);
        Check(result == 0 || result == 1, "InitKQMode returns 0 or 1");
        ready = result == 1;
        transmitReady = ready && Module().session.sampleRate() * Module().settings.correctionFactor <= kHighestTransmitRate;
        break;
      }
      case 1: {
        if (!transmitReady) break;
        const int capacity = in.ConsumeIntegralInRange(0, 20000);
        const std::vector<std::uint8_t> text = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 40));
        std::unique_ptr<std::int16_t[]> out(new std::int16_t[static_cast<std::size_t>(capacity)]);
        if (trace) std::fprintf(stderr, "EncodeKQDataA(room %d, %zu bytes)\n", capacity, text.size());
        const int written = EncodeKQDataA(out.get(), capacity, reinterpret_cast<const char*>(text.data()),
                                          static_cast<int>(text.size()));
        Check(written >= 0 && written <= capacity, "EncodeKQDataA writes within its room");
        Check(HasKQData() == 1, "EncodeKQDataA arms the flush");
        break;
      }
      case 2: {
        if (!transmitReady) break;
        const int capacity = in.ConsumeIntegralInRange(0, 20000);
        std::unique_ptr<std::int16_t[]> out(new std::int16_t[static_cast<std::size_t>(capacity)]);
        for (int i = 0; i < capacity; ++i) out[i] = 0x5555;
        if (trace) std::fprintf(stderr, "GetKQTwiddle(room %d)\n", capacity);
        const int written = GetKQTwiddle(out.get(), capacity);
        Check(written >= 0 && written <= capacity, "GetKQTwiddle writes within its room");
        for (int i = written; i < capacity; ++i) Check(out[i] == 0, "GetKQTwiddle clears the rest of its room");
        break;
      }
      case 3: {
        if (!ready) break;
        const int count = static_cast<int>(std::min<long>(in.ConsumeIntegralInRange(0, kMostSamplesPerCall), samplesLeft));
        samplesLeft -= count;
        const int capacity = in.ConsumeIntegralInRange(0, 600);
        const bool nullInput = in.ConsumeIntegralInRange(0, 7) == 0;
        std::unique_ptr<std::int16_t[]> samples;
        if (!nullInput) {
          samples.reset(new std::int16_t[static_cast<std::size_t>(count)]);
          FillSamples(in, samples.get(), count);
        }
        std::unique_ptr<char[]> out(new char[static_cast<std::size_t>(capacity)]);
        if (trace) std::fprintf(stderr, "DecodeKQDataA(%s, %d, room %d)\n", nullInput ? "null" : "samples", count, capacity);
        const int got = DecodeKQDataA(nullInput ? nullptr : samples.get(), nullInput ? 0 : count, out.get(), capacity);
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
        descriptor.size = in.ConsumeBool() ? KQ_MODE_DESCRIPTOR_SIZE : in.ConsumeIntegral<std::uint32_t>();
        const int result = GetKQSetup(in.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : &descriptor);
        Check(result == 0 || result == 1, "GetKQSetup returns 0 or 1");
        break;
      }
      case 6: {
        const double frequency = GetKQInternalFrequency();
        Check(frequency == Module().settings.bandwidth, "GetKQInternalFrequency is the bandwidth");
        break;
      }
      default:
        // The setup dialog changes the settings between calls.
        ConsumeSettings(in, Module().settings);
        break;
    }
  }
  ModuleUnload();
  return 0;
}
