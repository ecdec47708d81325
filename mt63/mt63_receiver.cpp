#include "mt63/mt63_receiver.h"

#include <cmath>

#include "dsp/mt63_tables.h"
#include "dsp/resize_array.h"

namespace {
constexpr int kWindowLength = 512;
constexpr int kSymbolLength = 200;  // low-rate samples per symbol
constexpr int kStepLength = 50;     // 4 steps of 50 samples make one symbol
constexpr int kDataCarriers = 64;
constexpr int kMargin = 8;                 // spare carrier positions on each side
constexpr int kCarrierSpacing = 4;         // FFT bins between neighbouring carriers
constexpr int kOddCarrierLag = 100;        // odd carriers run half a symbol behind
constexpr float kLargestSample = 1000.0f;  // far above any level a host can deliver
constexpr double kModemRate = 8000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr long long kUnshiftExactEvery = 64;  // low-rate samples
// From carrier 0 to the middle of the 64 carriers, in FFT bins.
constexpr int kBandCentreFromFirstCarrier = kDataCarriers / 2 * kCarrierSpacing;
}  // namespace

Mt63Receiver::~Mt63Receiver() {
  Release();
  FreeArray(output.data);
  output.capacity = 0;
  output.length = 0;
  FreeArray(figures);
  figuresCapacity_ = 0;
}

void Mt63Receiver::Release() {
  splitter_.Release();
  history_.Release();
  synchroniser_.Release();
  demodulator_.Release();
  resampler_.Release();
  detector_.Release();
  decoder.Release();
  ReleaseFigures();
  FreeArray(shiftedFilterI_);
  FreeArray(shiftedFilterQ_);
}

int Mt63Receiver::PresetShiftedFilter(int length, const float* filterI, const float* filterQ) {
  if (ResizeArray(shiftedFilterI_, length) || ResizeArray(shiftedFilterQ_, length)) return -1;
  // The splitter correlates: output m = sum of h[j] x[m R + j], so the
  // response moves up by the shift with h[j] turned by -2 pi shift j / rate.
  const double perTap = -2.0 * kPi * bandShift_ / kModemRate;
  for (int j = 0; j < length; ++j) {
    const double c = std::cos(perTap * j);
    const double s = std::sin(perTap * j);
    shiftedFilterI_[j] = static_cast<float>(filterI[j] * c - filterQ[j] * s);
    shiftedFilterQ_[j] = static_cast<float>(filterI[j] * s + filterQ[j] * c);
  }
  unshiftPerSample_ = -2.0 * kPi * bandShift_ * decimation_ / kModemRate;
  unshiftIndex_ = 0;
  return 0;
}

void Mt63Receiver::UnshiftSplitterOutput() {
  // Each sample's turn follows from its index alone (exact every
  // kUnshiftExactEvery samples, one product per sample between), so that the
  // output does not depend on how the input is cut into blocks.
  const double stepRe = std::cos(unshiftPerSample_);
  const double stepIm = std::sin(unshiftPerSample_);
  for (int i = 0; i < splitter_.output.length; ++i) {
    if (unshiftIndex_ % kUnshiftExactEvery == 0) {
      const double angle = unshiftPerSample_ * static_cast<double>(unshiftIndex_);
      unshiftRe_ = std::cos(angle);
      unshiftIm_ = std::sin(angle);
    } else {
      const double re = unshiftRe_ * stepRe - unshiftIm_ * stepIm;
      unshiftIm_ = unshiftRe_ * stepIm + unshiftIm_ * stepRe;
      unshiftRe_ = re;
    }
    ++unshiftIndex_;
    const auto c = static_cast<float>(unshiftRe_);
    const auto s = static_cast<float>(unshiftIm_);
    Complex& z = splitter_.output.data[i];
    z = Complex{z.re * c - z.im * s, z.re * s + z.im * c};
  }
}

int Mt63Receiver::PresetFigures() {
  // A character's chips span D symbols and it is reported D + 2b - 1 symbols
  // after it was sent; the synchroniser's estimate averages the last b
  // symbols, so the middle of a character's chips was judged D / 2 + b
  // symbols before its report.
  confidenceRingLength_ = interleaveDepth_ + 2 * integrationLength_;
  confidenceDelay_ = interleaveDepth_ / 2 + integrationLength_;
  confidenceRingIndex_ = 0;
  if (ResizeArray(confidenceRing_, confidenceRingLength_) ||
      ResizeArray(lockRing_, confidenceRingLength_)) {
    return -1;
  }
  for (int i = 0; i < confidenceRingLength_; ++i) {
    confidenceRing_[i] = 0.0f;
    lockRing_[i] = 0;
  }
  return 0;
}

void Mt63Receiver::ReleaseFigures() {
  FreeArray(confidenceRing_);
  FreeArray(lockRing_);
  confidenceRingLength_ = 0;
}

int Mt63Receiver::EnsureFigures(int count) {
  if (figuresCapacity_ >= count) return 0;
  if (ResizeArray(figures, count)) {
    figuresCapacity_ = 0;
    return -1;
  }
  figuresCapacity_ = count;
  return 0;
}

void Mt63Receiver::KeepFigures() {
  if (confidenceRing_ == nullptr) return;
  confidenceRing_[confidenceRingIndex_] = Confidence();
  lockRing_[confidenceRingIndex_] = synchroniser_.locked() ? 1 : 0;
  int then = confidenceRingIndex_ - confidenceDelay_;
  if (then < 0) then += confidenceRingLength_;
  confidenceRingIndex_ =
      confidenceRingIndex_ + 1 == confidenceRingLength_ ? 0 : confidenceRingIndex_ + 1;
  const int index = output.length - 1;
  if (index < 0 || EnsureFigures(output.length) != 0) return;
  CharacterFigures& f = figures[index];
  f = CharacterFigures{decoder.characterMargin, decoder.signalToNoise, confidenceRing_[then],
                       lockRing_[then], decoder.bestOffset};
  // The newer characters' symbols were analysed one symbol apart after this
  // one's, all of them before the newest, which the ring has just taken.
  int ahead = decoder.DecisionAge();
  if (ahead > CharacterFigures::kAhead) ahead = CharacterFigures::kAhead;
  if (ahead > confidenceDelay_) ahead = confidenceDelay_;
  f.ahead = ahead;
  for (int k = 0; k < ahead; ++k) {
    int at = then + 1 + k;
    if (at >= confidenceRingLength_) at -= confidenceRingLength_;
    f.aheadCode[k] = decoder.NewerDecision(k + 1, decoder.bestOffset);
    f.aheadMargin[k] = decoder.NewerMargin(k + 1, decoder.bestOffset);
    f.aheadConfidence[k] = confidenceRing_[at];
    f.aheadLocked[k] = lockRing_[at];
  }
}

bool Mt63Receiver::HoldsStorage() const {
  return history_.data != nullptr || shiftedFilterI_ != nullptr || shiftedFilterQ_ != nullptr ||
         synchroniser_.HoldsStorage() || demodulator_.HoldsStorage() || resampler_.HoldsStorage() ||
         detector_.softBits != nullptr || decoder.pipe != nullptr || decoder.decisions != nullptr;
}

int Mt63Receiver::Preset(int bandwidth, int longInterleave, int integration, int detector) {
  BandwidthGeometry geometry;
  if (FindBandwidthGeometry(bandwidth, &geometry) != 0) return -1;
  // The delay line and the decision ring need b / 2 >= 1.
  if (integration < 2) return -1;

  firstCarrierBin_ = geometry.firstCarrierBin;
  decimation_ = geometry.ratio;
  integrationLength_ = integration;
  const int b = integration;
  dataDelay_ = kSymbolLength * b;
  interleaveDepth_ = longInterleave != 0 ? 64 : 32;
  const int* pattern = longInterleave != 0 ? LongInterleavePattern : ShortInterleavePattern;

  const auto fail = [this]() {
    Release();
    return -1;
  };

  const float* filterI = geometry.filterI;
  const float* filterQ = geometry.filterQ;
  if (bandShift_ != 0.0) {
    if (PresetShiftedFilter(geometry.filterLength, filterI, filterQ) != 0) return fail();
    filterI = shiftedFilterI_;
    filterQ = shiftedFilterQ_;
  } else {
    FreeArray(shiftedFilterI_);
    FreeArray(shiftedFilterQ_);
  }
  if (splitter_.Preset(geometry.filterLength, filterI, filterQ, decimation_) != 0) return fail();
  if (history_.Preset(kWindowLength + dataDelay_ + kSymbolLength, 0) != 0) return fail();
  stepPosition_ = 0;
  lastDataPosition_ = -dataDelay_;
  if (synchroniser_.Preset(firstCarrierBin_, b, kModemRate / decimation_) != 0) return fail();
  synchroniser_.SetClockFollowing(clockTracking_);
  if (clockTracking_) {
    // The band's middle: carriers 0 .. 63 and the spare positions around them.
    if (resampler_.Preset(firstCarrierBin_ + kBandCentreFromFirstCarrier) != 0) return fail();
    // Units end where a step's window is complete (at 50 k + 513 samples),
    // so that steps run as soon as without tracking.
    unitLength_ = (kWindowLength + 1) % kStepLength;
  } else {
    resampler_.Release();
  }
  if (demodulator_.Preset(firstCarrierBin_, kDataCarriers, kMargin, b) != 0) return fail();
  if (decoder.Preset(kDataCarriers, interleaveDepth_, pattern, kMargin, b) != 0) return fail();
  if (PresetFigures() != 0) return fail();
  detectorMode_ = detector == kClassicDetector ? kClassicDetector : kIterativeDetector;
  if (detectorMode_ == kIterativeDetector) {
    // The detector's first pass comes as late as the demodulator's delay
    // line delivers, so the decoder sees each chip at the same time.
    int lag = demodulator_.delayRows();
    if (lag < Mt63Detector::kWideWindow - 1) lag = Mt63Detector::kWideWindow - 1;
    if (detector_.Preset(demodulator_.positions(), lag, interleaveDepth_, decoder.DecisionAge(), b,
                         Mt63Detector::kOverlappedMetricShare) != 0) {
      return fail();
    }
  } else {
    detector_.Release();
  }
  return 0;
}

void Mt63Receiver::RunSteps() {
  const int newest = history_.newestLength;
  const Complex* base = history_.data + history_.newestStart;
  while (stepPosition_ + kWindowLength < newest) {
    synchroniser_.Process(base + stepPosition_);
    const int dataPhase = synchroniser_.dataPhase();
    if (synchroniser_.phase() == dataPhase) {
      // The timing is never negative, so the cast truncates towards zero.
      const int d = static_cast<int>(synchroniser_.timing()) - kStepLength * dataPhase -
                    dataDelay_ + stepPosition_;
      demodulator_.Process(base + d, base + d + kOddCarrierLag, synchroniser_.frequencyBins(),
                           d - lastDataPosition_);
      lastDataPosition_ = d;
      Emit();
    }
    stepPosition_ += kStepLength;
  }
  stepPosition_ -= newest;
  lastDataPosition_ -= newest;
}

// One step of input at a time at the synchroniser's clock step, so that a
// new estimate applies from a fixed place in the stream whatever the blocks.
void Mt63Receiver::TrackedSteps() {
  while (resampler_.Produce(unit_, unitLength_, synchroniser_.clockStep()) == 0) {
    if (history_.Append(unit_, unitLength_) != 0) return;
    RunSteps();
    unitLength_ = kStepLength;
  }
}

void Mt63Receiver::Emit() {
  unsigned char character;
  if (detectorMode_ == kIterativeDetector) {
    detector_.Process(demodulator_.rotationFreeSamples(), demodulator_.softBits());
  }
  if (detectorMode_ == kIterativeDetector && detector_.Ready()) {
    // While the channel is too fast for the detector's window, the decoder
    // takes the differences, and the detector keeps judging both.
    const bool differential = detector_.differential;
    decoder.Process(differential ? demodulator_.softBits() : detector_.softBits);
    const int decision = detector_.Decide(decoder);
    character = differential ? decoder.character : static_cast<unsigned char>(decision);
  } else {
    decoder.Process(demodulator_.softBits());
    character = decoder.character;
  }
  if (output.length + 1 > output.capacity) {
    if (ResizeArray(output.data, output.length + 1)) {
      output.capacity = 0;
      output.length = 0;
      return;
    }
    output.capacity = output.length + 1;
  }
  output.data[output.length] = character;
  ++output.length;
  KeepFigures();
}

int Mt63Receiver::Process(const FloatBuffer& input) {
  output.length = 0;
  if (history_.data == nullptr) return 0;
  splitter_.Process(input);
  if (bandShift_ != 0.0) UnshiftSplitterOutput();
  // No host can deliver more than 16-bit full scale times the largest gain
  // (24); anything far beyond that, infinities and NaN come from a fault
  // upstream and are taken as silence, so that they cannot overflow the
  // smoothing states, which would then never recover.
  for (int i = 0; i < splitter_.output.length; ++i) {
    Complex& z = splitter_.output.data[i];
    if (!(std::fabs(z.re) <= kLargestSample && std::fabs(z.im) <= kLargestSample))
      z = Complex{0.0f, 0.0f};
  }
  // At most one character per synchroniser step of this block (one per four
  // as a rule, more only while the data phase moves), and one more for where
  // the block falls: room for that many is made once per larger block, never
  // character by character, so blocks of a size seen before do not allocate.
  // Tracking the clock reads up to 2 % more steps from the input.
  const int length = splitter_.output.length;
  const int most = clockTracking_ ? length / kStepLength + length / (kStepLength * 50) + 3
                                  : length / kStepLength + 2;
  if (output.capacity < most) {
    if (ResizeArray(output.data, most)) {
      output.capacity = 0;
      return 0;
    }
    output.capacity = most;
  }
  if (EnsureFigures(most) != 0) return 0;
  if (clockTracking_) {
    resampler_.Push(splitter_.output.data, length);
    TrackedSteps();
    return 0;
  }
  // A block the history cannot hold behind its kept samples is taken in
  // pieces that fit, so no input is lost whatever block size the host uses.
  const int piece = history_.MaximumBlock();
  const Complex* samples = splitter_.output.data;
  int remaining = splitter_.output.length;
  do {
    const int count = remaining < piece ? remaining : piece;
    if (history_.Append(samples, count) != 0) break;
    RunSteps();
    samples += count;
    remaining -= count;
  } while (remaining > 0);
  return 0;
}

float Mt63Receiver::SignalToNoise() const { return decoder.signalToNoise; }

float Mt63Receiver::Confidence() const { return LimitedConfidence(synchroniser_.magnitude()); }

double Mt63Receiver::FrequencyOffsetHz() const {
  double bins = synchroniser_.frequencyBins();
  if (decoder.snrSecond != nullptr && decoder.offsetCount > 0) {
    int best = 0;
    for (int i = 1; i < decoder.offsetCount; ++i) {
      if (decoder.snrSecond[i] > decoder.snrSecond[best]) best = i;
    }
    bins += kCarrierSpacing * (best - (decoder.offsetCount - 1) / 2);
  }
  return bins * synchroniser_.binHz();
}
