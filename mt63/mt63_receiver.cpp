#include "mt63/mt63_receiver.h"

#include <cmath>
#include <cstring>

#include "dsp/mt63_tables.h"
#include "dsp/resize_array.h"

namespace {
constexpr int kWindowLength = 512;
constexpr int kSymbolLength = 200;  // low-rate samples per symbol
constexpr int kStepLength = 50;     // 4 steps of 50 samples make one symbol
constexpr int kStepsPerSymbol = 4;
constexpr int kDataCarriers = 64;
constexpr int kMargin = 8;           // spare carrier positions on each side
constexpr int kOddCarrierLag = 100;  // odd carriers run half a symbol behind
constexpr float kLargestSample = 1000.0f;  // far above any level a host can deliver

template <typename T>
int ResizeCleared(T*& array, int count) {
  if (ResizeArray(array, count)) return -1;
  std::memset(static_cast<void*>(array), 0, sizeof(T) * static_cast<std::size_t>(count));
  return 0;
}
}  // namespace

Mt63Receiver::~Mt63Receiver() {
  Release();
  FreeArray(output.data);
  output.capacity = 0;
  output.length = 0;
  FreeArray(figures);
  figuresCapacity = 0;
}

int Mt63Receiver::PresetFigures() {
  // A character's chips span D symbols and it is reported D + 2b - 1 symbols
  // after it was sent; the synchroniser's estimate averages the last b
  // symbols, so the middle of a character's chips was judged D / 2 + b
  // symbols before its report.
  confidenceRingLength = interleaveDepth + 2 * integrationLength;
  confidenceDelay = interleaveDepth / 2 + integrationLength;
  confidenceRingIndex = 0;
  if (ResizeCleared(confidenceRing, confidenceRingLength) ||
      ResizeCleared(lockRing, confidenceRingLength)) {
    return -1;
  }
  return 0;
}

void Mt63Receiver::ReleaseFigures() {
  FreeArray(confidenceRing);
  FreeArray(lockRing);
  confidenceRingLength = 0;
}

int Mt63Receiver::EnsureFigures(int count) {
  if (figuresCapacity >= count) return 0;
  if (ResizeArray(figures, count)) {
    figuresCapacity = 0;
    return -1;
  }
  figuresCapacity = count;
  return 0;
}

void Mt63Receiver::KeepFigures() {
  if (confidenceRing == nullptr) return;
  confidenceRing[confidenceRingIndex] = Confidence();
  lockRing[confidenceRingIndex] = syncLocked;
  int then = confidenceRingIndex - confidenceDelay;
  if (then < 0) then += confidenceRingLength;
  confidenceRingIndex = confidenceRingIndex + 1 == confidenceRingLength ? 0 : confidenceRingIndex + 1;
  const int index = output.length - 1;
  if (index < 0 || EnsureFigures(output.length) != 0) return;
  figures[index] = CharacterFigures{decoder.characterMargin, decoder.signalToNoise,
                                    confidenceRing[then], lockRing[then]};
}

void Mt63Receiver::FreeDelayLine() {
  if (dataDelayLine != nullptr) {
    for (int row = 0; row < dataDelayRows; ++row) FreeArray(dataDelayLine[row]);
    FreeArray(dataDelayLine);
  }
  dataDelayRows = 0;
}

void Mt63Receiver::Release() {
  fft.Release();
  splitter.Release();
  history.Release();
  decoder.Release();
  FreeArray(spectrum);
  FreeArray(lateSpectrum);
  FreeArray(syncRotation);
  FreeArray(syncPowerFirst);
  FreeArray(syncPowerSecond);
  FreeArray(syncScan);
  FreeArray(syncFreqHistory);
  FreeArray(syncTimingHistory);
  for (int p = 0; p < kStepsPerSymbol; ++p) {
    FreeArray(syncPrevious[p]);
    FreeArray(syncCorrFirst[p]);
    FreeArray(syncCorrSecond[p]);
    FreeArray(syncCorrNorm[p]);
    FreeArray(syncCarrierMean[p]);
  }
  FreeArray(dataPrevious);
  FreeArray(dataProducts);
  FreeDelayLine();
  FreeArray(dataPowerFirst);
  FreeArray(dataPowerSecond);
  FreeArray(softBits);
  ReleaseFigures();
}

int Mt63Receiver::Preset(int bandwidth, int longInterleave, int integration) {
  BandwidthGeometry geometry;
  if (FindBandwidthGeometry(bandwidth, &geometry) != 0) return -1;
  // The delay line and the decision ring need b / 2 >= 1.
  if (integration < 2) return -1;

  firstCarrierBin = geometry.firstCarrierBin;
  filterI = geometry.filterI;
  filterQ = geometry.filterQ;
  filterLength = geometry.filterLength;
  decimation = geometry.ratio;
  integrationLength = integration;
  const int b = integration;
  dataDelay = kSymbolLength * b;
  syncHistoryLength = b;
  dataCarriers = kDataCarriers;
  windowLength = kWindowLength;
  symbolWindow = SymbolShape;
  syncPhases = kStepsPerSymbol;
  syncMargin = kMargin;
  syncStep = kStepLength;
  dataMargin = kMargin;
  interleaveDepth = longInterleave != 0 ? 64 : 32;
  interleavePattern = longInterleave != 0 ? LongInterleavePattern : ShortInterleavePattern;

  const auto fail = [this]() {
    Release();
    return -1;
  };

  if (fft.Preset(kWindowLength) != 0) return fail();
  if (ResizeArray(spectrum, kWindowLength) || ResizeArray(lateSpectrum, kWindowLength)) {
    return fail();
  }
  windowMask = kWindowLength - 1;
  if (splitter.Preset(filterLength, filterI, filterQ, decimation) != 0) return fail();
  if (history.Preset(kWindowLength + dataDelay + kSymbolLength, 0) != 0) return fail();

  stepPosition = 0;
  syncFirstBin = firstCarrierBin - 4 * syncMargin;
  if (syncFirstBin < 0) syncFirstBin += kWindowLength;
  syncBinCount = (dataCarriers + 2 * syncMargin) * 4;

  for (int p = 0; p < kStepsPerSymbol; ++p) {
    if (ResizeCleared(syncPrevious[p], syncBinCount)) return fail();
  }
  syncPhase = 0;

  if (ResizeArray(syncRotation, syncBinCount)) return fail();
  for (int i = 0; i < syncBinCount; ++i) {
    const int m = (kSymbolLength * (syncFirstBin + i)) % kWindowLength;
    const double c = fft.twiddle[m].cos;
    const double s = fft.twiddle[m].sin;
    syncRotation[i] = Complex{static_cast<float>(c * c - s * s), static_cast<float>(2.0 * s * c)};
  }

  for (int p = 0; p < kStepsPerSymbol; ++p) {
    if (ResizeCleared(syncCorrFirst[p], syncBinCount) ||
        ResizeCleared(syncCorrSecond[p], syncBinCount)) {
      return fail();
    }
  }
  symbolWeights = MakeIntegrationWeights(b);
  if (ResizeCleared(syncPowerFirst, syncBinCount) || ResizeCleared(syncPowerSecond, syncBinCount)) {
    return fail();
  }
  stepWeights = MakeIntegrationWeights(static_cast<double>(syncPhases) * b);

  syncScanLength = 8 * syncMargin;
  for (int p = 0; p < kStepsPerSymbol; ++p) {
    if (ResizeArray(syncCorrNorm[p], syncBinCount) ||
        ResizeArray(syncCarrierMean[p], syncScanLength)) {
      return fail();
    }
  }
  if (ResizeArray(syncScan, syncScanLength)) return fail();
  if (ResizeCleared(syncTimingHistory, syncHistoryLength) ||
      ResizeCleared(syncFreqHistory, syncHistoryLength)) {
    return fail();
  }

  syncScanPeak = 4 * syncMargin;
  lastDataPosition = -dataDelay;
  dataCarrierCount = dataCarriers + 2 * dataMargin;
  syncHistoryIndex = 0;
  syncLocked = 0;
  syncLockMagnitude = 0.0f;
  syncMagnitude = 0.0f;
  freqOffset = 0.0f;
  freqSpread = 0.0f;
  symbolTiming = 0.0f;
  dataPhase = 0;
  dataFirstBin = firstCarrierBin - 4 * dataMargin;

  syncUnlockLevel =
      static_cast<float>(1.5 * std::sqrt(1.0 / (static_cast<double>(dataCarriers) * b)));
  syncLockLevel = static_cast<float>(1.5 * static_cast<double>(syncUnlockLevel));

  if (ResizeCleared(dataPrevious, dataCarrierCount)) return fail();

  FreeDelayLine();
  dataWeights = MakeIntegrationWeights(b);
  const int rows = b / 2;
  if (ResizeArray(dataDelayLine, rows)) return fail();
  for (int row = 0; row < rows; ++row) dataDelayLine[row] = nullptr;
  dataDelayRows = rows;
  for (int row = 0; row < rows; ++row) {
    if (ResizeCleared(dataDelayLine[row], dataCarrierCount)) return fail();
  }
  dataDelayIndex = 0;

  if (ResizeCleared(dataPowerFirst, dataCarrierCount) ||
      ResizeCleared(dataPowerSecond, dataCarrierCount) ||
      ResizeArray(dataProducts, dataCarrierCount) || ResizeArray(softBits, dataCarrierCount)) {
    return fail();
  }
  if (decoder.Preset(dataCarriers, interleaveDepth, interleavePattern, dataMargin, b) != 0) {
    return fail();
  }
  if (PresetFigures() != 0) return fail();
  return 0;
}

void Mt63Receiver::RunSteps() {
  const int newest = history.newestLength;
  const int base = history.newestStart;
  while (stepPosition + windowLength < newest) {
    SyncStep(base + stepPosition);
    if (syncPhase == dataPhase) {
      // symbolTiming is never negative, so the cast truncates towards zero.
      const int d =
          static_cast<int>(symbolTiming) - syncStep * dataPhase - dataDelay + stepPosition;
      DemodulateSymbol(base + d, base + d + kOddCarrierLag, freqOffset, d - lastDataPosition);
      lastDataPosition = d;
    }
    stepPosition += syncStep;
  }
  stepPosition -= newest;
  lastDataPosition -= newest;
}

int Mt63Receiver::Process(const FloatBuffer& input) {
  output.length = 0;
  if (history.data == nullptr) return 0;
  splitter.Process(input);
  // No host can deliver more than 16-bit full scale times the largest gain
  // (24); anything far beyond that, infinities and NaN come from a fault
  // upstream and are taken as silence, so that they cannot overflow the
  // smoothing states, which would then never recover.
  for (int i = 0; i < splitter.output.length; ++i) {
    Complex& z = splitter.output.data[i];
    if (!(std::fabs(z.re) <= kLargestSample && std::fabs(z.im) <= kLargestSample)) z = Complex{0.0f, 0.0f};
  }
  // At most one character per synchroniser step of this block (one per four
  // as a rule, more only while the data phase moves), and one more for where
  // the block falls: room for that many is made once per larger block, never
  // character by character, so blocks of a size seen before do not allocate.
  const int most = splitter.output.length / syncStep + 2;
  if (output.capacity < most) {
    if (ResizeArray(output.data, most)) {
      output.capacity = 0;
      return 0;
    }
    output.capacity = most;
  }
  if (EnsureFigures(most) != 0) return 0;
  // A block the history cannot hold behind its kept samples is taken in
  // pieces that fit, so no input is lost whatever block size the host uses.
  const int piece = history.MaximumBlock();
  const Complex* samples = splitter.output.data;
  int remaining = splitter.output.length;
  do {
    const int count = remaining < piece ? remaining : piece;
    if (history.Append(samples, count) != 0) break;
    RunSteps();
    samples += count;
    remaining -= count;
  } while (remaining > 0);
  return 0;
}

float Mt63Receiver::SignalToNoise() const { return decoder.signalToNoise; }

float Mt63Receiver::Confidence() const {
  // Written so that a NaN magnitude also reads as 1.0.
  if (syncMagnitude <= 1.0f) return syncMagnitude;
  return 1.0f;
}
