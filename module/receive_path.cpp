#include "module/receive_path.h"

#include "KQ_MT63.h"
#include "dsp/sample_conversion.h"
#include "module/module_frame.h"
#include "module/module_lock.h"
#include "module/module_state.h"
#include "mt63/mt63_receiver.h"

int Pcm16ToFloats(const std::int16_t* source, FloatBuffer& destination, int count, float scale) {
  if (count < 0) count = 0;
  if (destination.EnsureCapacity(count) != 0) return -1;
  Pcm16SamplesToFloats(source, destination.data, count, scale);
  destination.length = count;
  return 0;
}

int SquelchTailLength(int depth, int integrationLength) {
  // A character leaves the receiver D + 2b - 1 symbols after it was sent: the
  // decoder's pipe (D + 1) and decision ring (b/2 - 1), the demodulator's
  // delay (b/2), and the b symbols the data windows lie behind the
  // synchroniser, whose confidence closes the squelch.
  return depth + 2 * integrationLength;
}

extern "C" {

KQ_EXPORT int KQ_CALL DecodeKQDataA(const std::int16_t* in, int count, char* out, int capacity) {
  ModuleLock guard;
  if (!ModuleLoaded()) return 0;
  ModuleState& state = Module();
  ModeSettings& settings = state.settings;
  Mt63Receiver* receiver = settings.receiver;
  if (receiver == nullptr) {
    settings.justTransmitted = false;
    return 0;
  }
  const int depth = receiver->interleaveDepth();
  if (settings.justTransmitted && settings.filterAfterTransmit) settings.echoCounter = depth;
  settings.justTransmitted = false;
  if (settings.inputGain == 0.0f) settings.inputGain = 1.0f;
  if (out == nullptr || capacity < 0) capacity = 0;

  FloatBuffer& input = state.input;
  if (in != nullptr) {
    const float scale = static_cast<float>(1.0 / (32768.0f / settings.inputGain));
    Pcm16ToFloats(in, input, count, scale);
  } else {
    if (input.EnsureCapacity(kReleaseBlockLength) != 0) return 0;
    for (int i = 0; i < kReleaseBlockLength; ++i) input.data[i] = 0.0f;
    input.length = kReleaseBlockLength;
  }

  if (settings.receiveConversionOn != 0) {
    state.receiveConverter.ProcessInterpolated(input);
    receiver->Process(state.receiveConverter.output);
  } else {
    receiver->Process(input);
  }

  float snr = receiver->SignalToNoise();
  if (snr > kSquelchSnrLimit) snr = kSquelchSnrLimit;
  const float confidence = receiver->Confidence();
  const CharacterBuffer& decoded = receiver->output;
  const int tail = SquelchTailLength(depth, receiver->integrationLength());
  const int available = decoded.length < capacity ? decoded.length : capacity;

  const bool open =
      in != nullptr && snr >= settings.snrThreshold && confidence >= settings.confidenceThreshold;
  if (open) {
    int written = 0;
    for (int i = 0; i < available; ++i) {
      if (settings.echoCounter <= 0) out[written++] = static_cast<char>(decoded.data[i]);
      --settings.echoCounter;
    }
    settings.tailFlag = true;
    settings.tailCounter = tail;
    settings.tailFlushRun = 0;
    settings.tailPassedText = false;
    if (settings.echoCounter <= 0) settings.echoCounter = 0;
    return written;
  }
  if (settings.tailFlag || (in == nullptr && settings.tailCounter > 0)) {
    int written = 0;
    for (int i = 0; i < available; ++i) {
      // The sender's end-of-text flush carries code 0, never text: it is held
      // back, and a run of it means the message is over.
      const bool flush = decoded.data[i] == kFlushCharacter;
      settings.tailFlushRun = flush ? settings.tailFlushRun + 1 : 0;
      // Once text has passed in this tail, a short run of code 0 is the
      // flush behind it. Before any text it may also be the interleaver fill
      // of a sender that starts from the last flush's code 0 (at most D
      // characters ahead of the message), so only a run longer than that
      // ends the tail; the flush itself is D + D / 2 long.
      const int runEnding = settings.tailPassedText ? kFlushRunEndingTail : depth + 1;
      if (settings.tailFlushRun >= runEnding) settings.tailCounter = 0;
      if (settings.tailCounter > 0 && settings.echoCounter <= 0 && !flush) {
        out[written++] = static_cast<char>(decoded.data[i]);
        settings.tailPassedText = true;
      }
      --settings.echoCounter;
      --settings.tailCounter;
    }
    if (settings.tailCounter <= 0) {
      settings.tailCounter = 0;
      settings.tailFlag = false;
    }
    return written;
  }
  settings.echoCounter -= decoded.length;
  settings.tailCounter = tail;
  settings.tailFlushRun = 0;
  settings.tailPassedText = false;
  settings.tailFlag = false;
  return 0;
}

}  // extern "C"
