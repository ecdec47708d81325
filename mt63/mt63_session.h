#pragma once

#include <cstdint>

#include "dsp/rate_converter.h"
#include "dsp/sample_buffer.h"
#include "mt63/mt63_settings.h"
#include "mt63/mt63_text_gate.h"

class Mt63Receiver;
class Mt63Transmitter;

// destination[i] = source[i] x scale as floats, length = count. -1 (the
// buffer left empty) when it cannot grow.
int Pcm16ToFloats(const std::int16_t* source, FloatBuffer& destination, int count, float scale);
// destination[i] = floor(scale x source[i] + 0.5) after clipping to
// -32767 .. 32767 (never -32768); halves round towards plus infinity. A NaN
// sample gives 0.
void FloatsToPcm16(const float* source, std::int16_t* destination, int count, float scale);
// Presets `converter` as a full-band interpolator for output rate / input
// rate = ratio. -1 when its history or kernels cannot be allocated.
int PresetRateConverter(RateConverter& converter, float ratio);
// Characters that may still pass after the classic squelch closes:
// everything the receiver holds between its synchroniser window and its
// output, for interleave depth D and integration length b. The tail ends
// early at the sender's flush.
int SquelchTailLength(int depth, int integrationLength);

// One modem as a host drives it: the receive and transmit rate converters,
// the receiver, the transmitter, the text gate and the transmitter's flush.
// It holds no globals, so that the module drives one and tools, tests and
// benchmarks as many as they need. The calls are those of the exports, with
// the user's settings passed in.
class Mt63Session {
 public:
  // The modem works at this rate; host rates are converted to and from it.
  static constexpr double kModemSampleRate = 8000.0;
  // Host rates below this are taken as kModemSampleRate.
  static constexpr double kLowestHostRate = 6000.0;
  // The highest host rate Init accepts: the fastest that sound cards offer.
  // The converters' work and memory per call grow with the rate, so a host's
  // absurd rate must not reach them.
  static constexpr double kHighestHostRate = 384000.0;
  // Both converters work at host rate x correction. They are set up only
  // between these rates: the lowest and highest host rate at the correction
  // range a profile keeps (0.9 to 1.1).
  static constexpr double kLeastConvertedRate = kLowestHostRate * 0.9;
  static constexpr double kMostConvertedRate = kHighestHostRate * 1.1;
  // Both converters: 32-tap kernels at 16 sub-sample positions.
  static constexpr int kConverterTaps = 32;
  static constexpr int kConverterPhases = 16;
  // The receiver needs at least two symbols of integration; the setup dialog
  // can offer values outside the range the profile accepts.
  static constexpr int kLeastIntegrationLength = 2;
  static constexpr int kMostIntegrationLength = 64;
  // A null input block: this many zero host samples through the classic
  // gate; one second of receiver time, this many zeros at the modem's rate,
  // whatever the host rate, through the others.
  static constexpr int kReleaseBlockLength = 8000;
  // Full scale of the host's samples: modem audio of 1.0 maps to 32768.
  static constexpr float kPcm16Scale = 32768.0f;
  // At most this many idle symbols per Twiddle call.
  static constexpr int kIdleStepsPerCall = 20;

  Mt63Session() = default;
  ~Mt63Session() { Destroy(); }
  Mt63Session(const Mt63Session&) = delete;
  Mt63Session& operator=(const Mt63Session&) = delete;

  // Creates the receiver and the transmitter, unconfigured. One that cannot
  // be allocated stays absent (Init then fails). 0, or -1 when one is absent.
  int Create();
  // Destroys both and frees every buffer.
  void Destroy();
  // The host rate Init sets the modem up for, given the host's `sampleRate`
  // and the correction factor: rates below kLowestHostRate (and NaN) are
  // taken as kModemSampleRate. 0 when Init must refuse, before it changes
  // anything: above kHighestHostRate, or a converted rate (rate x
  // correction) that is no number or outside kLeastConvertedRate ..
  // kMostConvertedRate.
  static double UsableHostRate(double sampleRate, double correction);
  // Sets everything up for the host's rate and the settings. 0, or -1 for
  // an absent modem object or no memory (not ready then), and for a rate
  // UsableHostRate refuses (nothing changed then).
  int Init(double sampleRate, const Mt63Settings& settings);
  // DecodeKQDataA: one host block (or null) in, the characters the gate
  // passes out; returns their number. A gain of exactly 0 in `settings`
  // is taken as 1.0 from then on.
  int Decode(const std::int16_t* in, int count, char* out, int capacity, Mt63Settings& settings);
  // EncodeKQDataA: one step block per text byte; returns the samples written.
  int Encode(std::int16_t* out, int capacity, const char* text, int length);
  // GetKQTwiddle: the flush, then idle symbols; all of `out` beyond the
  // returned count is zero.
  int Twiddle(std::int16_t* out, int capacity);
  // HasKQData: the flush is still under way.
  bool FlushPending() const { return flushPending_; }

  Mt63Receiver* receiver() const { return receiver_; }
  Mt63Transmitter* transmitter() const { return transmitter_; }
  Mt63TextGate& gate() { return gate_; }
  const Mt63TextGate& gate() const { return gate_; }
  const RateConverter& receiveConverter() const { return receiveConverter_; }
  const RateConverter& transmitConverter() const { return transmitConverter_; }
  RateConverter& receiveConverter() { return receiveConverter_; }
  RateConverter& transmitConverter() { return transmitConverter_; }
  const FloatBuffer& input() const { return input_; }
  double sampleRate() const { return sampleRate_; }
  int receiveConversionOn() const { return receiveConversionOn_; }
  int transmitConversionOn() const { return transmitConversionOn_; }
  bool justTransmitted() const { return justTransmitted_; }
  int flushCounter() const { return flushCounter_; }

 private:
  // The audio of the transmitter's last step at the host rate.
  const FloatBuffer& StepBlock();
  // The zeros of a null-input call, at the host's or the modem's rate.
  int ReleaseBlock(bool atModemRate);

  Mt63Receiver* receiver_ = nullptr;
  Mt63Transmitter* transmitter_ = nullptr;
  RateConverter receiveConverter_;   // host rate to 8000
  RateConverter transmitConverter_;  // 8000 to host rate
  FloatBuffer input_;                // host samples as floats
  FloatBuffer release_;              // zeros of a null-input call at the modem's rate
  Mt63TextGate gate_;
  double sampleRate_ = kModemSampleRate;  // host rate as last stored by Init
  int receiveConversionOn_ = 1;
  int transmitConversionOn_ = 1;
  bool justTransmitted_ = true;  // set by Encode, consumed by Decode
  bool flushPending_ = false;
  int flushCounter_ = 0;         // flush steps left
  bool flushCompleted_ = false;  // the interleaver holds nothing but the last flush
};
