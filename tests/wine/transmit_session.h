#pragma once

// The transmit session of `mt63 tx` as a host drives it through the exports,
// and what theory says its audio must look like. Shared by the Windows host
// program (exports resolved from KQ_MT63.dll) and the native counterpart
// (exports linked in), so both run exactly the same session and checks.
// Portable: no platform header.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/mt63/transmit_power_density.h"

namespace transmit_session {

// {bandwidth, interleave (0 short, 1 long), host rate}: every mode at a rate
// that bypasses the converter (8000 at correction 1.0) and one that uses it.
struct SessionCase {
  int bandwidth;
  int interleave;
  int rate;
};

constexpr SessionCase kSessionCases[] = {
    {500, 0, 8000},   {500, 1, 8000},   {1000, 0, 8000},  {1000, 1, 8000},
    {2000, 0, 8000},  {2000, 1, 8000},  {500, 0, 48000},  {500, 1, 48000},
    {1000, 0, 48000}, {1000, 1, 48000}, {2000, 0, 48000}, {2000, 1, 48000},
};

// The text is sent in one EncodeKQDataA call, as `mt63 tx TEXT` does; the
// flush follows, then a few idle symbols (`mt63 tx --idle 4`), so that both
// kinds of random step are in the audio.
constexpr const char kSessionText[] = "CQ CQ de KQ: MT63 transmit session 0123456789";
constexpr int kIdleSteps = 4;

// Correction 1.0: a sound file's rate is exact (what `mt63 tx -o` uses).
constexpr double kCorrection = 1.0;

// Modem samples per step at 8000 per second: 1600, 800, 400.
inline int ModemStepSamples(int bandwidth) { return 800000 / bandwidth; }

// Host samples one step can give: the exact ratio plus the converter's
// rounding, with margin.
inline int HostStepCapacity(const SessionCase& c) {
  return static_cast<int>(
             std::ceil(ModemStepSamples(c.bandwidth) * c.rate * kCorrection / 8000.0)) +
         4;
}

inline int FlushSteps(int interleave) {
  const int depth = interleave != 0 ? 64 : 32;
  return depth + depth / 2;
}

inline int SessionSteps(int interleave) {
  return static_cast<int>(sizeof kSessionText - 1) + FlushSteps(interleave) + kIdleSteps;
}

// What theory gives for the length: every step lasts one symbol (1/5, 1/10
// or 1/20 s) at the host rate.
inline double ExpectedSamples(const SessionCase& c) {
  return static_cast<double>(SessionSteps(c.interleave)) * c.rate * kCorrection /
         (c.bandwidth / 100.0);
}

// The samples may differ from that by the converter's rounding at the two
// ends of the stream; without a converter not at all.
inline double LengthTolerance(const SessionCase& c) { return c.rate == 8000 ? 0.0 : 2.0; }

struct Session {
  std::vector<std::int16_t> audio;
  std::string failure;  // empty when the exports behaved as a host expects
};

// Drives the session through `exports`, which has InitKQMode, EncodeKQDataA,
// GetKQTwiddle and HasKQData callable as the C interface declares them. The
// module must already hold the case's bandwidth and interleave and
// correction 1.0.
template <typename Exports>
Session RunSession(const Exports& exports, const SessionCase& c) {
  Session s;
  if (exports.InitKQMode(static_cast<double>(c.rate)) != 1) {
    s.failure = "InitKQMode failed";
    return s;
  }
  const int step = HostStepCapacity(c);
  const int textLength = static_cast<int>(sizeof kSessionText - 1);
  // The host sizes its buffer for the whole text: one step block per byte.
  std::vector<std::int16_t> buffer(static_cast<std::size_t>(step) * textLength + 1);
  const int written = exports.EncodeKQDataA(buffer.data(), static_cast<int>(buffer.size()),
                                            kSessionText, textLength);
  if (written <= 0 || written >= static_cast<int>(buffer.size())) {
    s.failure = "EncodeKQDataA wrote " + std::to_string(written) + " samples";
    return s;
  }
  s.audio.assign(buffer.begin(), buffer.begin() + written);
  // Room for two step blocks per call: a block that does not fit is cut.
  buffer.assign(2 * static_cast<std::size_t>(step) + 1, 0);
  int calls = 0;
  while (exports.HasKQData() != 0) {
    if (++calls > 2 * FlushSteps(1)) {
      s.failure = "the flush did not end";
      return s;
    }
    const int n = exports.GetKQTwiddle(buffer.data(), static_cast<int>(buffer.size()));
    s.audio.insert(s.audio.end(), buffer.begin(), buffer.begin() + n);
  }
  // One idle step per call: room for one block and less than two.
  for (int i = 0; i < kIdleSteps; ++i) {
    const int n = exports.GetKQTwiddle(buffer.data(), step);
    s.audio.insert(s.audio.end(), buffer.begin(), buffer.begin() + n);
  }
  return s;
}

// The session's spectrum, in dB of the Welch PSD (bins well under a carrier
// spacing: about 1 Hz at 8000, 0.7 Hz at 48000).
struct Spectrum {
  double inBand;       // mean PSD from 500 to 500 + B Hz
  double worstBelow;   // highest PSD from 100 Hz to 500 - B/8 Hz
  double worstAbove;   // highest PSD from 500 + B + B/8 Hz to 4000 Hz
  double carrier[64];  // power within half a spacing of 500 + c B/64 Hz
};

inline Spectrum Analyse(const std::vector<std::int16_t>& audio, const SessionCase& c) {
  const std::vector<double> x(audio.begin(), audio.end());
  const std::size_t segment = c.rate == 8000 ? 8192 : 65536;
  const std::vector<double> psd = transmit_spectrum::WelchPsd(x, segment);
  const double binWidth = c.rate / static_cast<double>(segment);
  const double spacing = c.bandwidth / 64.0;
  Spectrum s{};
  double inBand = 0.0;
  int inBandBins = 0;
  double below = 0.0;
  double above = 0.0;
  double carrier[64] = {};
  for (std::size_t k = 0; k < psd.size(); ++k) {
    const double f = static_cast<double>(k) * binWidth;
    if (f >= 500.0 && f <= 500.0 + c.bandwidth) {
      inBand += psd[k];
      ++inBandBins;
    }
    if (f >= 100.0 && f <= 500.0 - c.bandwidth / 8.0) below = std::fmax(below, psd[k]);
    if (f >= 500.0 + c.bandwidth * 9.0 / 8.0 && f <= 4000.0) above = std::fmax(above, psd[k]);
    const double position = (f - 500.0) / spacing;  // carrier number, fractional
    const long nearest = std::lround(position);
    if (nearest >= 0 && nearest < 64 && std::fabs(position - nearest) < 0.5)
      carrier[nearest] += psd[k];
  }
  const double tiny = 1e-300;
  s.inBand = 10.0 * std::log10(inBand / (inBandBins > 0 ? inBandBins : 1) + tiny);
  s.worstBelow = 10.0 * std::log10(below + tiny);
  s.worstAbove = 10.0 * std::log10(above + tiny);
  for (int i = 0; i < 64; ++i) s.carrier[i] = 10.0 * std::log10(carrier[i] + tiny);
  return s;
}

// Mean of the carriers' band powers, in dB of the mean power.
inline double MeanCarrierLevel(const Spectrum& s) {
  double sum = 0.0;
  for (double level : s.carrier) sum += std::pow(10.0, level / 10.0);
  return 10.0 * std::log10(sum / 64.0);
}

// Out of band the PSD stays this far below its in-band level.
constexpr double kStopBandMargin = 70.0;
// The 64 carriers have one amplitude. Measured over half a spacing either
// side, a carrier's band also holds the skirts of its neighbours and loses
// its own; the two edge carriers have one neighbour only, and a steady code
// (the flush) puts its power into lines rather than spreading it: together
// some tenths of a dB. Within 1 dB of their mean, every one of them; a
// doubled carrier is 3 dB off, a missing one more than 10.
constexpr double kCarrierFlatness = 1.0;

inline std::string CaseName(const SessionCase& c) {
  return std::to_string(c.bandwidth) + (c.interleave != 0 ? "_long_" : "_short_") +
         std::to_string(c.rate);
}

// The theory checks for one session: `report` is called with a description
// of each failure. Returns the number of failures.
template <typename Report>
int CheckAgainstTheory(const SessionCase& c, const Session& session, const Spectrum& s,
                       Report report) {
  int failures = 0;
  const auto fail = [&](const std::string& what) {
    ++failures;
    report(CaseName(c) + ": " + what);
  };
  if (!session.failure.empty()) {
    fail(session.failure);
    return failures;
  }
  const double expected = ExpectedSamples(c);
  const double length = static_cast<double>(session.audio.size());
  if (std::fabs(length - expected) > LengthTolerance(c))
    fail("length " + std::to_string(session.audio.size()) + ", expected " +
         std::to_string(expected));
  if (s.inBand - s.worstBelow < kStopBandMargin)
    fail("below the band only " + std::to_string(s.inBand - s.worstBelow) + " dB down");
  if (s.inBand - s.worstAbove < kStopBandMargin)
    fail("above the band only " + std::to_string(s.inBand - s.worstAbove) + " dB down");
  const double mean = MeanCarrierLevel(s);
  for (int i = 0; i < 64; ++i) {
    if (std::fabs(s.carrier[i] - mean) > kCarrierFlatness)
      fail("carrier " + std::to_string(i) + " at " + std::to_string(s.carrier[i] - mean) +
           " dB from the mean");
  }
  return failures;
}

inline void PrintSummary(const SessionCase& c, const Session& session, const Spectrum& s) {
  double lowest = 1e300, highest = -1e300;
  const double mean = MeanCarrierLevel(s);
  for (double level : s.carrier) {
    lowest = std::fmin(lowest, level - mean);
    highest = std::fmax(highest, level - mean);
  }
  std::printf(
      "%-16s %8zu samples (theory %.0f), below %.1f dB down, above %.1f dB down, "
      "carriers %+.2f..%+.2f dB\n",
      CaseName(c).c_str(), session.audio.size(), ExpectedSamples(c), s.inBand - s.worstBelow,
      s.inBand - s.worstAbove, lowest, highest);
}

// Raw signed 16-bit little-endian samples: the file the Windows host writes
// for each case and the native counterpart can read back.
inline std::string SessionFileName(const SessionCase& c) {
  return "transmit_session_" + CaseName(c) + ".s16";
}

inline bool WriteRaw(const std::string& path, const std::vector<std::int16_t>& audio) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = true;
  for (std::int16_t v : audio) {
    const unsigned u = static_cast<std::uint16_t>(v);
    const unsigned char bytes[2] = {static_cast<unsigned char>(u & 0xFF),
                                    static_cast<unsigned char>(u >> 8)};
    ok = ok && std::fwrite(bytes, 1, 2, file) == 2;
  }
  return std::fclose(file) == 0 && ok;
}

inline bool ReadRaw(const std::string& path, std::vector<std::int16_t>* audio) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  audio->clear();
  unsigned char bytes[2];
  while (std::fread(bytes, 1, 2, file) == 2) {
    audio->push_back(
        static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8)));
  }
  std::fclose(file);
  return true;
}

}  // namespace transmit_session
