#include "module/modem_setup.h"

#include <cmath>
#include <new>

#include "KQ_MT63.h"
#include "dsp/allocation.h"
#include "module/module_frame.h"
#include "mt63/mt63_receiver.h"
#include "mt63/mt63_transmitter.h"

namespace {

// Pass band up to the input's Nyquist frequency: pi in single precision (3.14159274).
constexpr float kConverterHighEdge = static_cast<float>(3.14159265358979323846);

// Modem objects come from the module's allocator, so that a refused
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
  if (length < kLeastIntegrationLength) return kLeastIntegrationLength;
  if (length > kMostIntegrationLength) return kMostIntegrationLength;
  return length;
}

}  // namespace

void CreateModemObjects(ModuleState& state) {
  state.settings.receiver = CreateObject<Mt63Receiver>();
  state.settings.transmitter = CreateObject<Mt63Transmitter>();
}

void DestroyModemObjects(ModuleState& state) {
  DestroyObject(state.settings.receiver);
  DestroyObject(state.settings.transmitter);
}

int PresetRateConverter(RateConverter& converter, float ratio) {
  if (converter.Preset(kConverterTaps, kConverterPhases) != 0) return -1;
  if (converter.DesignKernels(0.0f, kConverterHighEdge, HalfCosineWindow) != 0) return -1;
  converter.SetRatio(ratio);
  return 0;
}

extern "C" {

KQ_EXPORT int KQ_CALL InitKQMode(double sampleRate) {
  if (!ModuleLoaded()) return 0;
  ModuleState& state = Module();
  ModeSettings& settings = state.settings;
  if (settings.receiver == nullptr || settings.transmitter == nullptr) return 0;
  // An infinite rate has no converter ratio.
  if (std::isinf(sampleRate)) return 0;

  // NaN counts as below the lowest rate.
  const double rate = sampleRate >= kLowestHostRate ? sampleRate : kModemSampleRate;
  settings.sampleRate = rate;

  // The correction is the sound card's actual rate over the host's, so
  // captured audio runs at rate x correction, just as sent audio does: both
  // directions stretch the same way.
  const double actualRate = rate * settings.correctionFactor;

  const double rx = actualRate;
  if (rx == kModemSampleRate) {
    settings.receiveConversionOn = 0;
  } else {
    settings.receiveConversionOn = 1;
    if (PresetRateConverter(state.receiveConverter, static_cast<float>(kModemSampleRate / rx)) !=
        0) {
      return 0;
    }
  }

  if (settings.receiver->Preset(settings.bandwidth, settings.interleave,
                                LimitedIntegrationLength(settings.integrationLength),
                                settings.detector) != 0) {
    return 0;
  }

  const double tx = settings.correctionFactor * rate;
  if (tx == kModemSampleRate) {
    settings.transmitConversionOn = 0;
  } else {
    settings.transmitConversionOn = 1;
    if (PresetRateConverter(state.transmitConverter, static_cast<float>(tx * 0.000125)) != 0) {
      return 0;
    }
  }

  if (settings.transmitter->Preset(settings.bandwidth, settings.interleave) != 0) return 0;

  settings.flushPending = false;
  settings.flushCounter = 0;
  settings.flushCompleted = false;
  settings.tailFlag = false;
  settings.tailCounter = 0;
  settings.tailFlushRun = 0;
  settings.tailPassedText = false;
  return 1;
}

}  // extern "C"
