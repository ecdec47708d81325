// The receiver's synchroniser: symbol timing, frequency offset and lock.
#include <cmath>

#include "mt63/mt63_receiver.h"

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// A frequency offset of this many bins turns the squared bins once around per
// symbol: 512 bins x 0.5 (squaring doubles the phase) x 0.005 (1/200 sample).
constexpr double kFineAmbiguity = 512.0 * 0.5 * 0.005;
// The synchroniser sees the offset only modulo two carrier spacings.
constexpr double kFoldSpan = 8.0;
constexpr double kTimingLimit = 3.0;
constexpr double kFrequencyLimit = 2.5;
constexpr int kRobustPasses = 4;
constexpr float kUnlockSpread = 0.25f;
constexpr float kLockSpread = 0.125f;
// A lock whose magnitude has grown this many times since it was taken was
// taken on something else (noise, as a rule) before this signal came up; the
// new signal's own estimate is trusted once the magnitude is this many times
// the lock level (a tenth of what a clean signal reaches).
constexpr float kRetakeRise = 1.8f;
constexpr float kRetakeLevel = 10.0f;

double SquaredMagnitude(const Complex& z) {
  return static_cast<double>(z.re) * z.re + static_cast<double>(z.im) * z.im;
}

double Magnitude(const Complex& z) { return std::sqrt(SquaredMagnitude(z)); }

// Of d, d - step and d + step, the one nearest 0 (ties to d, then to d - step),
// returned as the correction added to d.
double NearestCorrection(double d, double step) {
  if (std::fabs(d - step) < std::fabs(d)) {
    return std::fabs(d + step) < std::fabs(d - step) ? step : -step;
  }
  return std::fabs(d + step) < std::fabs(d) ? step : 0.0;
}
}  // namespace

int LimitPeakJump(int rawPeak, int previousPeak) {
  const int jump = (rawPeak - previousPeak) / 4;  // truncated towards zero
  if (jump > 1) return rawPeak - 4 * (jump - 1);
  if (jump < -1) return rawPeak - 4 * (jump + 1);
  return rawPeak;
}

double FoldFrequency(double fine, double reference, bool locked) {
  const double turns = locked ? std::floor((fine - reference) / kFoldSpan + 0.5)
                              : std::floor(fine / kFoldSpan + 0.5);
  const double folded = fine - kFoldSpan * turns;
  const double step = locked ? kFineAmbiguity : kFoldSpan;
  return folded + NearestCorrection(folded - reference, step);
}

IndexedValue<double> FindPeak(const Complex* values, int n) {
  IndexedValue<double> best{0, SquaredMagnitude(values[0])};
  for (int i = 1; i < n; ++i) {
    const double power = SquaredMagnitude(values[i]);
    if (power > best.value) best = {i, power};
  }
  return best;
}

RobustEstimate RobustMean(const Complex* values, int n, double limit, int passes) {
  double sumRe = 0.0;
  double sumIm = 0.0;
  double sumPower = 0.0;
  for (int i = 0; i < n; ++i) {
    sumRe += values[i].re;
    sumIm += values[i].im;
    sumPower += SquaredMagnitude(values[i]);
  }
  double meanRe = sumRe / n;
  double meanIm = sumIm / n;
  double variance = sumPower / n - (meanRe * meanRe + meanIm * meanIm);
  for (int pass = 0; pass < passes; ++pass) {
    const double threshold = 0.5 * limit * limit * variance;
    double keptRe = 0.0;
    double keptIm = 0.0;
    double keptDeviation = 0.0;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      const double dRe = values[i].re - meanRe;
      const double dIm = values[i].im - meanIm;
      const double deviation = dRe * dRe + dIm * dIm;
      if (deviation <= threshold) {
        keptRe += values[i].re;
        keptIm += values[i].im;
        keptDeviation += deviation;
        ++kept;
      }
    }
    if (kept == 0) {
      variance = 0.0;
      continue;
    }
    const double shiftRe = keptRe / kept - meanRe;
    const double shiftIm = keptIm / kept - meanIm;
    variance = std::fabs(keptDeviation / kept - (shiftRe * shiftRe + shiftIm * shiftIm));
    meanRe += shiftRe;
    meanIm += shiftIm;
  }
  return RobustEstimate{{meanRe, meanIm}, std::sqrt(variance)};
}

RobustEstimate RobustMean(const float* values, int n, double limit, int passes) {
  double sum = 0.0;
  double sumSquares = 0.0;
  for (int i = 0; i < n; ++i) {
    sum += values[i];
    sumSquares += static_cast<double>(values[i]) * values[i];
  }
  double mean = sum / n;
  double variance = sumSquares / n - mean * mean;
  for (int pass = 0; pass < passes; ++pass) {
    const double threshold = limit * limit * variance;
    double keptSum = 0.0;
    double keptDeviation = 0.0;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      const double d = values[i] - mean;
      if (d * d <= threshold) {
        keptSum += values[i];
        keptDeviation += d * d;
        ++kept;
      }
    }
    if (kept == 0) {
      variance = 0.0;
      continue;
    }
    const double shift = keptSum / kept - mean;
    variance = std::fabs(keptDeviation / kept - shift * shift);
    mean += shift;
  }
  return RobustEstimate{{mean, 0.0}, std::sqrt(variance)};
}

void Mt63Receiver::CarrierMean() {
  const int residues = 8;              // two carrier spacings
  const int terms = dataCarriers / 2;  // 32 carriers of each parity
  const double scale = 1.0 / dataCarriers;
  for (int p = 0; p < syncPhases; ++p) {
    const Complex* even = syncCorrNorm[p];
    const Complex* odd = syncCorrNorm[(p + 2) % syncPhases];
    Complex* mean = syncCarrierMean[p];
    for (int r = 0; r < residues; ++r) {
      double re = 0.0;
      double im = 0.0;
      for (int m = 0; m < terms; ++m) {
        re += static_cast<double>(even[r + 8 * m].re) + odd[r + 4 + 8 * m].re;
        im += static_cast<double>(even[r + 8 * m].im) + odd[r + 4 + 8 * m].im;
      }
      mean[r] = Complex{static_cast<float>(re * scale), static_cast<float>(im * scale)};
      for (int j = r + residues; j < syncScanLength; j += residues) {
        re -= static_cast<double>(even[j - 8].re) + odd[j - 4].re;
        im -= static_cast<double>(even[j - 8].im) + odd[j - 4].im;
        re += static_cast<double>(even[j + 248].re) + odd[j + 252].re;
        im += static_cast<double>(even[j + 248].im) + odd[j + 252].im;
        mean[j] = Complex{static_cast<float>(re * scale), static_cast<float>(im * scale)};
      }
    }
  }
}

void Mt63Receiver::SyncStep(int window) {
  syncPhase = (syncPhase + 1) % syncPhases;

  const Complex* samples = history.data + window;
  for (int i = 0; i < windowLength; ++i) {
    const float w = symbolWindow[i];
    spectrum[fft.bitReverse[i]] = Complex{samples[i].re * w, samples[i].im * w};
  }
  fft.Transform(spectrum);

  const int q = syncPhase;
  Complex* previous = syncPrevious[q];
  ComplexDouble* corrFirst = syncCorrFirst[q];
  ComplexDouble* corrSecond = syncCorrSecond[q];
  for (int i = 0; i < syncBinCount; ++i) {
    const Complex x = spectrum[(syncFirstBin + i) & windowMask];
    const double power = static_cast<double>(x.re) * x.re + static_cast<double>(x.im) * x.im;
    // The square removes the data keying; scaled back to the bin's magnitude.
    Complex y{0.0f, 0.0f};
    if (power > 0.0) {
      const double root = std::sqrt(power);
      y.re = static_cast<float>(
          (static_cast<double>(x.re) * x.re - static_cast<double>(x.im) * x.im) / root);
      y.im = static_cast<float>(2.0 * x.re * static_cast<double>(x.im) / root);
    }
    TwoStageIntegrate(power, syncPowerFirst[i], syncPowerSecond[i], stepWeights);
    const Complex& rot = syncRotation[i];
    const Complex& old = previous[i];
    const double zRe = static_cast<double>(rot.re) * old.re - static_cast<double>(rot.im) * old.im;
    const double zIm = static_cast<double>(rot.re) * old.im + static_cast<double>(rot.im) * old.re;
    const double dRe = y.re * zRe + y.im * zIm;
    const double dIm = y.im * zRe - y.re * zIm;
    TwoStageIntegrate(dRe, corrFirst[i].re, corrSecond[i].re, symbolWeights);
    TwoStageIntegrate(dIm, corrFirst[i].im, corrSecond[i].im, symbolWeights);
    previous[i] = y;
  }

  if (syncPhase != (dataPhase + 2) % syncPhases) return;

  // Evaluation, once per symbol, half a symbol away from the data phase.
  for (int p = 0; p < syncPhases; ++p) {
    for (int i = 0; i < syncBinCount; ++i) {
      const double norm = syncPowerSecond[i];
      if (norm > 0.0) {
        syncCorrNorm[p][i] = Complex{static_cast<float>(syncCorrSecond[p][i].re / norm),
                                     static_cast<float>(syncCorrSecond[p][i].im / norm)};
      } else {
        syncCorrNorm[p][i] = Complex{0.0f, 0.0f};
      }
    }
  }
  CarrierMean();
  for (int j = 0; j < syncScanLength; ++j) {
    syncScan[j] = Complex{
        static_cast<float>(Magnitude(syncCarrierMean[0][j]) - Magnitude(syncCarrierMean[2][j])),
        static_cast<float>(Magnitude(syncCarrierMean[1][j]) - Magnitude(syncCarrierMean[3][j]))};
  }

  // Two trial offsets are left out at each end so that j - 2 .. j + 2 exist.
  const IndexedValue<double> peak = FindPeak(syncScan + 2, syncScanLength - 4);
  int j = peak.index + 2;
  const double height = peak.value;
  // Keep the position within a carrier spacing but move less than two
  // spacings from the previous peak.
  j = LimitPeakJump(j, syncScanPeak);
  syncScanPeak = j;

  Complex timing{0.0f, 0.0f};
  double fine = 0.0;
  if (height > 0.0) {
    timing = Complex{
        static_cast<float>(syncScan[j].re +
                           0.5 * (static_cast<double>(syncScan[j - 1].re) + syncScan[j + 1].re)),
        static_cast<float>(syncScan[j].im +
                           0.5 * (static_cast<double>(syncScan[j - 1].im) + syncScan[j + 1].im))};
    double ph =
        4.0 * std::atan2(static_cast<double>(timing.im), static_cast<double>(timing.re)) / kTwoPi;
    if (ph < 0.0) ph += 4.0;
    const auto projection = [&](int k) {
      return static_cast<double>(timing.re) * syncScan[k].re +
             static_cast<double>(timing.im) * syncScan[k].im;
    };
    const double y = 0.7 * (projection(j + 1) - projection(j - 1)) +
                     0.5 * (projection(j + 2) - projection(j - 2));
    const double x = projection(j) + 0.7 * (projection(j - 1) + projection(j + 1));
    const float coarse = static_cast<float>(j + (4.0 / kPi) * std::atan2(y, x));
    // With very short integration the smoothed power can come close to 0 and
    // the normalised correlations overflow: such a scan is no estimate.
    if (!std::isfinite(ph) || !std::isfinite(coarse)) {
      timing = Complex{0.0f, 0.0f};
    } else {
      // coarse can lie up to 4 bins beyond the searched offsets: clamp the
      // index; a phase that rounds up to 4 is step 0 of the next turn.
      int ibin = static_cast<int>(std::floor(static_cast<double>(coarse) + 0.5));
      if (ibin < 0) ibin = 0;
      if (ibin > syncScanLength - 1) ibin = syncScanLength - 1;
      int iph = static_cast<int>(std::floor(ph));
      if (iph >= syncPhases) {
        iph -= syncPhases;
        ph -= syncPhases;
      }
      const double w0 = iph + 1 - ph;
      const double w1 = ph - iph;
      const Complex& a = syncCarrierMean[iph][ibin];
      const Complex& b = syncCarrierMean[(iph + 1) % syncPhases][ibin];
      const double zRe = w0 * a.re + w1 * b.re;
      const double zIm = w0 * a.im + w1 * b.im;
      const double phi = std::atan2(zIm, zRe);
      const double delta = (ibin + kFineAmbiguity * phi / kTwoPi) - coarse;
      fine = coarse + (delta + NearestCorrection(delta, kFineAmbiguity));
    }
  }

  // Fold against the running mean when locked, the newest entry otherwise.
  double refRe;
  double refIm;
  double reference;
  if (syncLocked != 0) {
    refRe = syncMeanVector.re;
    refIm = syncMeanVector.im;
    reference = syncMeanFreq;
  } else {
    refRe = syncTimingHistory[syncHistoryIndex].re;
    refIm = syncTimingHistory[syncHistoryIndex].im;
    reference = syncFreqHistory[syncHistoryIndex];
  }
  // One carrier spacing exchanges even and odd carriers, which reverses the
  // timing vector: undo that.
  if (timing.re * refRe + timing.im * refIm < 0.0) {
    timing.re = -timing.re;
    timing.im = -timing.im;
    fine -= 4.0;
  }
  const double frequency = FoldFrequency(fine, reference, syncLocked != 0);

  syncHistoryIndex = (syncHistoryIndex + 1) % syncHistoryLength;
  syncTimingHistory[syncHistoryIndex] = timing;
  syncFreqHistory[syncHistoryIndex] = static_cast<float>(frequency);

  const RobustEstimate vector =
      RobustMean(syncTimingHistory, syncHistoryLength, kTimingLimit, kRobustPasses);
  syncMeanVector = vector.mean;
  const RobustEstimate freq =
      RobustMean(syncFreqHistory, syncHistoryLength, kFrequencyLimit, kRobustPasses);
  syncMeanFreq = freq.mean.re;

  freqSpread = static_cast<float>(freq.spread);
  syncMagnitude = static_cast<float>(
      std::sqrt(syncMeanVector.re * syncMeanVector.re + syncMeanVector.im * syncMeanVector.im));
  freqOffset = static_cast<float>(syncMeanFreq);
  if (syncMagnitude > 0.0f) {
    const double angle = std::atan2(syncMeanVector.im, syncMeanVector.re);
    double timingSamples = angle * 31.83098861837907;  // 200 samples per turn
    if (timingSamples < 0.0) timingSamples += 200.0;
    symbolTiming = static_cast<float>(timingSamples);
    dataPhase = static_cast<int>(std::floor(4.0 * angle / kTwoPi));
    if (dataPhase < 0) dataPhase += syncPhases;
  }

  if (syncLocked != 0) {
    if (syncMagnitude < syncUnlockLevel || freqSpread > kUnlockSpread) syncLocked = 0;
  } else {
    if (syncMagnitude > syncLockLevel && freqSpread < kLockSpread) {
      syncLocked = 1;
      syncLockMagnitude = syncMagnitude;
    }
  }
  RetakeLock(fine);
  syncMagnitude *= 0.5f;
}

// A new signal must not be tracked on the frequency estimates of what was
// there before it. Noise alone now and then passes the lock test just before
// a message comes up, and the locked fold then holds the message's frequency
// to the noise's estimate by whole 1.28-bin ambiguities: one ambiguity off
// turns every carrier half a turn per symbol, and the message decodes as
// wrong characters. Unlocked, the ring of estimates is full of the noise's
// wandering values, and the robust mean takes longer to settle on the new
// signal than the data windows take to reach it, so its start is lost. When
// the magnitude has grown far beyond the one the track stands on (where the
// lock was taken, or the lowest since it was lost) and is far above the
// lock level, the estimate of this signal alone decides: a locked track
// that agrees with it is kept, any other starts again from it.
void Mt63Receiver::RetakeLock(double fine) {
  if (syncLocked == 0 && syncMagnitude < syncLockMagnitude) syncLockMagnitude = syncMagnitude;
  if (!(syncMagnitude > kRetakeRise * syncLockMagnitude &&
        syncMagnitude > kRetakeLevel * syncLockLevel)) {
    return;
  }
  syncLockMagnitude = syncMagnitude;
  const double fresh = FoldFrequency(fine, syncMeanFreq, false);
  double difference = fresh - syncMeanFreq;
  difference -= kFoldSpan * std::floor(difference / kFoldSpan + 0.5);
  if (syncLocked != 0 && std::fabs(difference) < 0.5 * kFineAmbiguity) return;
  for (int i = 0; i < syncHistoryLength; ++i) syncFreqHistory[i] = static_cast<float>(fresh);
  syncMeanFreq = fresh;
  freqOffset = static_cast<float>(fresh);
  freqSpread = 0.0f;
}
