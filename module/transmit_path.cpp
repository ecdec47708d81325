#include "module/transmit_path.h"

#include <cmath>

#include "KQ_MT63.h"
#include "dsp/sample_conversion.h"
#include "module/module_frame.h"
#include "module/module_lock.h"
#include "mt63/mt63_transmitter.h"

namespace {

// At most this many idle symbols per GetKQTwiddle call.
constexpr int kIdleStepsPerCall = 20;

// The audio of the transmitter's last step at the host rate: the transmitter's
// own output, or the converter's after converting it. Every step blends the
// two nearest kernels: rounding the position down to one of the 16 kernels
// instead would jitter the samples by up to 1/16 sample and splatter the
// signal 30 to 45 dB below its band, far outside it, whenever the ratio is not
// a whole number (the default correction).
const FloatBuffer& StepBlock(ModuleState& state) {
  const FloatBuffer& symbol = state.settings.transmitter->output();
  if (state.settings.transmitConversionOn == 0) return symbol;
  // A failed conversion leaves the converter's output empty: no samples.
  state.transmitConverter.ProcessInterpolated(symbol);
  return state.transmitConverter.output;
}

// Places as much of the block as fits behind `written`; the rest is dropped.
// Returns the number of samples placed.
int PlaceBlock(const FloatBuffer& block, int16_t* out, int capacity, int& written) {
  int count = block.length;
  if (count > capacity - written) count = capacity - written;
  if (count <= 0) return 0;
  FloatsToPcm16(block.data, out + written, count, kPcm16Scale);
  written += count;
  return count;
}

// depth + depth / 2 steps of character 0 push the last characters through
// the interleaver (its longest delay is depth - 1).
int FlushSteps(int depth) { return depth + depth / 2; }

}  // namespace

void FloatsToPcm16(const float* source, std::int16_t* destination, int count, float scale) {
  FloatsToPcm16Samples(source, destination, count, scale);
}

extern "C" {

KQ_EXPORT int KQ_CALL EncodeKQDataA(int16_t* out, int capacity, const char* text, int length) {
  ModuleLock guard;
  if (!ModuleLoaded()) return 0;
  ModuleState& state = Module();
  ModeSettings& settings = state.settings;
  settings.justTransmitted = true;
  Mt63Transmitter* transmitter = settings.transmitter;
  if (transmitter == nullptr) return 0;

  int written = 0;
  if (text != nullptr && out != nullptr) {
    for (int i = 0; i < length && written < capacity; ++i) {
      if (settings.flushCompleted) {
        // A transmission after a finished flush starts from random fill, as
        // the first one does. Left full of the flush's code 0, the interleaver
        // would turn every delayed carrier half a turn per symbol, which a
        // receiver's synchroniser takes for a signal one carrier spacing off,
        // and the first characters of the message were lost.
        transmitter->RestartInterleaver();
        settings.flushCompleted = false;
      }
      transmitter->SendChar(static_cast<unsigned char>(text[i]));
      PlaceBlock(StepBlock(state), out, capacity, written);
    }
  }
  // Every call arms the flush afresh, also when nothing was sent.
  settings.flushPending = true;
  settings.flushCounter = FlushSteps(transmitter->depth);
  return written;
}

KQ_EXPORT int KQ_CALL GetKQTwiddle(int16_t* out, int capacity) {
  ModuleLock guard;
  if (out != nullptr) {
    for (int i = 0; i < capacity; ++i) out[i] = 0;
  }
  if (!ModuleLoaded()) return 0;
  ModuleState& state = Module();
  ModeSettings& settings = state.settings;
  Mt63Transmitter* transmitter = settings.transmitter;
  if (transmitter == nullptr || out == nullptr) return 0;

  int written = 0;
  if (settings.flushPending) {
    if (capacity > 0) {
      int placed = 0;
      do {
        const int stepsLeft = settings.flushCounter--;
        if (stepsLeft <= 0) break;
        transmitter->SendChar(0);
        placed = PlaceBlock(StepBlock(state), out, capacity, written);
        // Another step only while a block like the last one still fits with room to spare.
      } while (written + placed < capacity);
    }
    if (settings.flushCounter <= 0) {
      settings.flushPending = false;
      settings.flushCounter = 0;
      settings.flushCompleted = true;
    }
    return written;
  }

  settings.flushCounter = 0;
  int placed = 0;
  for (int step = 0; step < kIdleStepsPerCall && written + placed < capacity; ++step) {
    transmitter->SendIdle();
    placed = PlaceBlock(StepBlock(state), out, capacity, written);
  }
  return written;
}

KQ_EXPORT int KQ_CALL HasKQData(void) {
  ModuleLock guard;
  if (!ModuleLoaded()) return 0;
  return Module().settings.flushPending ? 1 : 0;
}

}  // extern "C"
