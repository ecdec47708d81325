#pragma once

#include "mt63/mt63_receiver.h"

// What the user's settings ask of the gate on each call.
struct Mt63GateSettings {
  float snrThreshold = 9.5f;         // the least signal-to-noise figure: sensitivity
  float confidenceThreshold = 0.2f;  // the least confidence: sensitivity
  bool filterAfterTransmit = true;   // hold back the echo of our own transmission
};

// The squelch, tail and echo suppression of the classic gate: everything it
// carries from one call to the next.
struct ClassicGateState {
  bool tailFlag = false;        // the squelch was open on the last block
  int tailCounter = 0;          // characters still to pass after the squelch closed
  int tailFlushRun = 0;         // flush characters in a row seen in the current tail
  bool tailPassedText = false;  // a character other than the flush's passed in this tail
};

// Decides which of the receiver's characters the user reads. Three modes:
//
// - classic: the module's first gate, decided once per host block on the
//   receiver's figures after the block, with a tail after it closes;
// - clean: decided character by character on the figures that belong to
//   each character (its decoder margin and the confidence of its own time)
//   and on those of the characters after it, which the receiver already
//   holds (with a short integration it has fewer: the gate then holds
//   characters back to see them);
// - off: every character passes.
//
// Echo suppression (classic and clean): after the module has transmitted,
// the next interleave depth's worth of characters is held back.
class Mt63TextGate {
 public:
  enum Mode { kClassic = 0, kClean = 1, kOff = 2 };

  // The signal-to-noise figure is limited to this before the classic gate
  // compares it with its threshold.
  static constexpr float kSnrLimit = 99.9f;
  // The character of the sender's end-of-text flush. In the classic tail it
  // is never passed, and this many in a row end the tail: the flush sends 48
  // or 96, while four in a row from noise come once in 128^4 characters.
  static constexpr unsigned char kFlushCharacter = 0;
  static constexpr int kFlushRunEndingTail = 4;

  // The clean gate, designed from the decoder's margins (the figure of the
  // winning code word over the other 63, unsmoothed): noise, idle symbols
  // and the transmitter's random fill give a median of 2.9 (99 % below 4.5,
  // the same in every mode); text at the decoder's 1 % error point about 5,
  // at 0 dB 16. At the default SNR threshold a message starts at a character
  // whose margin reaches kStartMargin and is at least kStartFraction of the
  // upper median of the kLookahead characters after it (no fill character
  // in front of strong text), where the median of it and those after it
  // reaches kOpenMedian; it goes on until a character below kStartMargin is
  // followed by a median below kCloseMedian and the median of the
  // kLookback characters before it and those after it is below kCloseMedian
  // too (a fade of a few characters does not cut a message: passing a weak
  // character costs no more than dropping it), or until a run of the flush
  // character. Over the rest of that flush its code 0 counts as noise in
  // the medians, and no message starts there on fewer than kLookahead
  // characters after it (at a null input). A start also waits until the
  // decoder's choice of carrier positions has stayed put over the
  // kLookahead characters reported after it.
  static constexpr int kLookahead = 4;
  static constexpr int kLookback = 6;
  static constexpr float kNoiseMargin = 2.9f;
  static constexpr float kStartMargin = 4.5f;
  static constexpr float kOpenMedian = 5.0f;
  static constexpr float kCloseMedian = 3.6f;
  static constexpr float kUnlockedOpenMedian = 8.0f;
  static constexpr float kStartFraction = 0.4f;
  static constexpr float kMarginCap = 40.0f;
  static constexpr float kDefaultSnrThreshold = 9.5f;
  static constexpr float kDefaultConfidenceThreshold = 0.2f;

  Mt63TextGate() = default;
  Mt63TextGate(const Mt63TextGate&) = delete;
  Mt63TextGate& operator=(const Mt63TextGate&) = delete;

  // mode one of Mode (anything else: clean); depth D 32 or 64; the tail
  // length of the classic gate in characters. Clears the tail and every held
  // character; keeps the echo counter. Always 0.
  int Preset(int mode, int depth, int tailLength);
  // One receive call's characters (`figures` beside them). realInput is
  // false for a null-input call, which in the clean gate also decides every
  // character still held. snr and confidence: the receiver's figures after
  // the block (classic gate). Writes at most `capacity` characters to `out`
  // and returns their number.
  int Process(const CharacterBuffer& decoded, const CharacterFigures* figures, bool realInput,
              float snr, float confidence, const Mt63GateSettings& settings, char* out,
              int capacity);
  // Holds back the next `depth` characters (after a transmission, filter on).
  void ArmEcho(int depth) { echoCounter_ = depth; }
  // The filter was switched off: nothing more is held back.
  void ClearEcho() { echoCounter_ = 0; }
  void Release() { Preset(mode_, depth_, tailLength_); }

  int mode() const { return mode_; }
  // The gate let text through at its last decision (classic: the squelch
  // was open or in its tail on the last block; off: always).
  bool open() const;
  int echoCounter() const { return echoCounter_; }
  // Characters the clean gate holds back to decide them.
  int held() const { return heldCount_ + waitingCount_; }
  const ClassicGateState& classicState() const { return classic_; }
  // Puts the classic gate into a given state (a host never needs this; it
  // restores a saved state).
  void SetClassicState(const ClassicGateState& state) { classic_ = state; }
  void SetEchoCounter(int count) { echoCounter_ = count; }

 private:
  struct Held {
    unsigned char code;
    float margin;
    float confidence;
    int locked;
    int offset;
  };
  static constexpr int kHeldCapacity = kLookahead + 1;
  static_assert(CharacterFigures::kAhead >= kLookahead, "the receiver looks far enough ahead");
  // The code word of a character whatever its sign: the 64 words of the
  // Walsh code, each sent either way up.
  static constexpr int kWordMask = 63;

  int ProcessClassic(const CharacterBuffer& decoded, bool realInput, float snr, float confidence,
                     const Mt63GateSettings& settings, char* out, int capacity);
  int ProcessClean(const CharacterBuffer& decoded, const CharacterFigures* figures, bool realInput,
                   const Mt63GateSettings& settings, char* out, int capacity);
  // Decides the oldest held character from those after it; appends it to
  // `out` when it passes and there is room.
  void DecideOldest(const Mt63GateSettings& settings, char* out, int capacity, int& written);
  // Decides the characters that came with the receiver's figures of those
  // after them, from the oldest, until one would start a message and the
  // decoder's choices of carrier positions for the next kLookahead are not
  // reported yet (`final`: they never will be, decide all).
  void DecideWaiting(bool final, const Mt63GateSettings& settings, char* out, int capacity,
                     int& written);
  // Decides held[0] from held[1 .. count - 1] after it. With mayWait, false
  // and nothing changed when it would start a message if settled.
  bool Decide(const Held* held, int count, bool mayStart, bool settled, bool mayWait,
              const Mt63GateSettings& settings, char* out, int capacity, int& written);
  // A margin threshold moved with the user's SNR threshold: at the default
  // as designed, higher asks for a stronger signal, lower accepts weaker.
  static float Scaled(float designed, float snrThreshold);

  int mode_ = kClean;
  int depth_ = 32;
  int tailLength_ = 0;
  int echoCounter_ = 0;
  ClassicGateState classic_;
  // Clean gate.
  Held held_[kHeldCapacity] = {};
  float past_[kLookback] = {};  // margins of the last characters decided, capped
  int pastNext_ = 0;
  int pastCount_ = 0;
  int heldFirst_ = 0;
  int heldCount_ = 0;
  bool open_ = false;
  int zeroRun_ = 0;
  int flushLeft_ = 0;  // characters of a recognised flush still to come
  // Characters that came with the figures of those after them, waiting
  // only for the decoder's next choices of carrier positions.
  struct Waiting {
    unsigned char code;
    CharacterFigures figures;
  };
  Waiting waiting_[kHeldCapacity] = {};
  int waitingFirst_ = 0;
  int waitingCount_ = 0;
};
