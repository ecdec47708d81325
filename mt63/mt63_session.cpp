#include "mt63/mt63_session.h"

#include <cmath>
#include <new>

#include "dsp/allocation.h"
#include "dsp/sample_conversion.h"
#include "mt63/mt63_receiver.h"
#include "mt63/mt63_transmitter.h"

namespace {

// Pass band up to the input's Nyquist frequency: pi in single precision (3.14159274).
constexpr float kConverterHighEdge = static_cast<float>(3.14159265358979323846);

// Modem objects come from the modem's allocator, so that a refused
// allocation leaves the pointer null instead of throwing into the host.
template <typename T>
T* CreateObject() {
  void* storage = AllocateMemory(sizeof(T));
  if (storage == nullptr) return nullptr;
  return new (storage) T();
}

template <typename T>
void DestroyObject(T*& object) {
  if (object == nullptr) return;
  object->~T();
  FreeMemory(object);
  object = nullptr;
}

int LimitedIntegrationLength(int length) {
  if (length < Mt63Session::kLeastIntegrationLength) return Mt63Session::kLeastIntegrationLength;
  if (length > Mt63Session::kMostIntegrationLength) return Mt63Session::kMostIntegrationLength;
  return length;
}

// Places as much of the block as fits behind `written`; the rest is dropped.
// Returns the number of samples placed.
int PlaceBlock(const FloatBuffer& block, std::int16_t* out, int capacity, int& written) {
  int count = block.length;
  if (count > capacity - written) count = capacity - written;
  if (count <= 0) return 0;
  FloatsToPcm16(block.data, out + written, count, Mt63Session::kPcm16Scale);
  written += count;
  return count;
}

// depth + depth / 2 steps of character 0 push the last characters through
// the interleaver (its longest delay is depth - 1).
int FlushSteps(int depth) { return depth + depth / 2; }

}  // namespace

int Pcm16ToFloats(const std::int16_t* source, FloatBuffer& destination, int count, float scale) {
  if (count < 0) count = 0;
  if (destination.EnsureCapacity(count) != 0) return -1;
  Pcm16SamplesToFloats(source, destination.data, count, scale);
  destination.length = count;
  return 0;
}

void FloatsToPcm16(const float* source, std::int16_t* destination, int count, float scale) {
  FloatsToPcm16Samples(source, destination, count, scale);
}

int PresetRateConverter(RateConverter& converter, float ratio) {
  if (converter.Preset(Mt63Session::kConverterTaps, Mt63Session::kConverterPhases) != 0) return -1;
  if (converter.DesignKernels(0.0f, kConverterHighEdge, HalfCosineWindow) != 0) return -1;
  converter.SetRatio(ratio);
  return 0;
}

int SquelchTailLength(int depth, int integrationLength) {
  // A character leaves the receiver D + 2b - 1 symbols after it was sent: the
  // decoder's pipe (D + 1) and decision ring (b/2 - 1), the demodulator's
  // delay (b/2), and the b symbols the data windows lie behind the
  // synchroniser, whose confidence closes the squelch.
  return depth + 2 * integrationLength;
}

double Mt63Session::UsableHostRate(double sampleRate, double correction) {
  // NaN counts as below the lowest rate.
  const double rate = sampleRate >= kLowestHostRate ? sampleRate : kModemSampleRate;
  if (!(rate <= kHighestHostRate)) return 0.0;
  const double converted = rate * correction;
  if (!(converted >= kLeastConvertedRate && converted <= kMostConvertedRate)) return 0.0;
  return rate;
}

int Mt63Session::Create() {
  if (receiver_ == nullptr) receiver_ = CreateObject<Mt63Receiver>();
  if (transmitter_ == nullptr) transmitter_ = CreateObject<Mt63Transmitter>();
  return receiver_ != nullptr && transmitter_ != nullptr ? 0 : -1;
}

void Mt63Session::Destroy() {
  DestroyObject(receiver_);
  DestroyObject(transmitter_);
}

int Mt63Session::Init(double sampleRate, const Mt63Settings& settings) {
  if (receiver_ == nullptr || transmitter_ == nullptr) return -1;
  const double rate = UsableHostRate(sampleRate, settings.correctionFactor);
  if (rate == 0.0) return -1;  // refused: nothing has changed
  sampleRate_ = rate;

  // The correction is the sound card's actual rate over the host's, so
  // captured audio runs at rate x correction, just as sent audio does: both
  // directions stretch the same way.
  const double rx = rate * settings.correctionFactor;
  if (rx == kModemSampleRate) {
    receiveConversionOn_ = 0;
  } else {
    receiveConversionOn_ = 1;
    // Lowering the rate, the kernels also cut what lies above the modem's
    // band, which would otherwise fold into it.
    if (PresetForRatio(receiveConverter_, kConverterTaps, kConverterPhases,
                       static_cast<float>(kModemSampleRate / rx)) != 0) {
      return -1;
    }
  }

  if (receiver_->Preset(settings.bandwidth, settings.interleave,
                        LimitedIntegrationLength(settings.integrationLength),
                        settings.detector) != 0) {
    return -1;
  }

  const double tx = settings.correctionFactor * rate;
  if (tx == kModemSampleRate) {
    transmitConversionOn_ = 0;
  } else {
    transmitConversionOn_ = 1;
    if (PresetRateConverter(transmitConverter_, static_cast<float>(tx * 0.000125)) != 0) return -1;
  }

  if (transmitter_->Preset(settings.bandwidth, settings.interleave) != 0) return -1;

  flushPending_ = false;
  flushCounter_ = 0;
  flushCompleted_ = false;
  gate_.Preset(settings.squelch, receiver_->interleaveDepth(),
               SquelchTailLength(receiver_->interleaveDepth(), receiver_->integrationLength()));
  return 0;
}

int Mt63Session::ReleaseBlock(bool atModemRate) {
  FloatBuffer& zeros = atModemRate ? release_ : input_;
  if (zeros.EnsureCapacity(kReleaseBlockLength) != 0) return -1;
  for (int i = 0; i < kReleaseBlockLength; ++i) zeros.data[i] = 0.0f;
  zeros.length = kReleaseBlockLength;
  return 0;
}

int Mt63Session::Decode(const std::int16_t* in, int count, char* out, int capacity,
                        Mt63Settings& settings) {
  Mt63Receiver* receiver = receiver_;
  if (receiver == nullptr) {
    justTransmitted_ = false;
    return 0;
  }
  if (justTransmitted_ && settings.filterAfterTransmit) gate_.ArmEcho(receiver->interleaveDepth());
  justTransmitted_ = false;
  if (settings.inputGain == 0.0f) settings.inputGain = 1.0f;
  if (out == nullptr || capacity < 0) capacity = 0;

  const bool classic = gate_.mode() == Mt63TextGate::kClassic;
  if (in != nullptr) {
    const float scale = static_cast<float>(1.0 / (32768.0f / settings.inputGain));
    Pcm16ToFloats(in, input_, count, scale);
    if (receiveConversionOn_ != 0) {
      receiveConverter_.ProcessInterpolated(input_);
      receiver->Process(receiveConverter_.output);
    } else {
      receiver->Process(input_);
    }
  } else if (classic) {
    if (ReleaseBlock(false) != 0) return 0;
    if (receiveConversionOn_ != 0) {
      receiveConverter_.ProcessInterpolated(input_);
      receiver->Process(receiveConverter_.output);
    } else {
      receiver->Process(input_);
    }
  } else {
    // One second of receiver time whatever the host rate, so that a host
    // needs as many null calls at 48000 as at 8000.
    if (ReleaseBlock(true) != 0) return 0;
    receiver->Process(release_);
  }

  Mt63GateSettings gateSettings;
  gateSettings.snrThreshold = settings.snrThreshold;
  gateSettings.confidenceThreshold = settings.confidenceThreshold;
  gateSettings.filterAfterTransmit = settings.filterAfterTransmit;
  return gate_.Process(receiver->output, receiver->figures, in != nullptr,
                       receiver->SignalToNoise(), receiver->Confidence(), gateSettings, out,
                       capacity);
}

const FloatBuffer& Mt63Session::StepBlock() {
  // Every step blends the two nearest kernels: rounding the position down to
  // one of the 16 kernels instead would jitter the samples by up to 1/16
  // sample and splatter the signal 30 to 45 dB below its band, far outside
  // it, whenever the ratio is not a whole number (the default correction).
  const FloatBuffer& symbol = transmitter_->output();
  if (transmitConversionOn_ == 0) return symbol;
  // A failed conversion leaves the converter's output empty: no samples.
  transmitConverter_.ProcessInterpolated(symbol);
  return transmitConverter_.output;
}

int Mt63Session::Encode(std::int16_t* out, int capacity, const char* text, int length) {
  justTransmitted_ = true;
  Mt63Transmitter* transmitter = transmitter_;
  if (transmitter == nullptr) return 0;

  int written = 0;
  if (text != nullptr && out != nullptr) {
    for (int i = 0; i < length && written < capacity; ++i) {
      if (flushCompleted_) {
        // A transmission after a finished flush starts from random fill, as
        // the first one does. Left full of the flush's code 0, the interleaver
        // would turn every delayed carrier half a turn per symbol, which a
        // receiver's synchroniser takes for a signal one carrier spacing off,
        // and the first characters of the message were lost.
        transmitter->RestartInterleaver();
        flushCompleted_ = false;
      }
      transmitter->SendChar(static_cast<unsigned char>(text[i]));
      PlaceBlock(StepBlock(), out, capacity, written);
    }
  }
  // Every call arms the flush afresh, also when nothing was sent.
  flushPending_ = true;
  flushCounter_ = FlushSteps(transmitter->depth);
  return written;
}

int Mt63Session::Twiddle(std::int16_t* out, int capacity) {
  if (out != nullptr) {
    for (int i = 0; i < capacity; ++i) out[i] = 0;
  }
  Mt63Transmitter* transmitter = transmitter_;
  if (transmitter == nullptr || out == nullptr) return 0;

  int written = 0;
  if (flushPending_) {
    if (capacity > 0) {
      int placed = 0;
      do {
        const int stepsLeft = flushCounter_--;
        if (stepsLeft <= 0) break;
        transmitter->SendChar(0);
        placed = PlaceBlock(StepBlock(), out, capacity, written);
        // Another step only while a block like the last one still fits with room to spare.
      } while (written + placed < capacity);
    }
    if (flushCounter_ <= 0) {
      flushPending_ = false;
      flushCounter_ = 0;
      flushCompleted_ = true;
    }
    return written;
  }

  flushCounter_ = 0;
  int placed = 0;
  for (int step = 0; step < kIdleStepsPerCall && written + placed < capacity; ++step) {
    transmitter->SendIdle();
    placed = PlaceBlock(StepBlock(), out, capacity, written);
  }
  return written;
}
