#include "mt63/mt63_text_gate.h"

#include <algorithm>

int Mt63TextGate::Preset(int mode, int depth, int tailLength) {
  mode_ = (mode == kClassic || mode == kOff) ? mode : kClean;
  depth_ = depth;
  tailLength_ = tailLength;
  classic_ = ClassicGateState{};
  heldFirst_ = 0;
  heldCount_ = 0;
  pastNext_ = 0;
  pastCount_ = 0;
  open_ = false;
  zeroRun_ = 0;
  flushLeft_ = 0;
  waitingFirst_ = 0;
  waitingCount_ = 0;
  return 0;
}

bool Mt63TextGate::open() const {
  if (mode_ == kClassic) return classic_.tailFlag;
  if (mode_ == kClean) return open_;
  return true;
}

float Mt63TextGate::Scaled(float designed, float snrThreshold) {
  const float scale = snrThreshold / kDefaultSnrThreshold;
  return kNoiseMargin + (designed - kNoiseMargin) * scale;
}

int Mt63TextGate::Process(const CharacterBuffer& decoded, const CharacterFigures* figures,
                          bool realInput, float snr, float confidence,
                          const Mt63GateSettings& settings, char* out, int capacity) {
  if (out == nullptr || capacity < 0) capacity = 0;
  if (mode_ == kClassic) {
    return ProcessClassic(decoded, realInput, snr, confidence, settings, out, capacity);
  }
  if (mode_ == kClean) return ProcessClean(decoded, figures, realInput, settings, out, capacity);
  const int count = std::min(decoded.length, capacity);
  for (int i = 0; i < count; ++i) out[i] = static_cast<char>(decoded.data[i]);
  return count;
}

int Mt63TextGate::ProcessClassic(const CharacterBuffer& decoded, bool realInput, float snr,
                                 float confidence, const Mt63GateSettings& settings, char* out,
                                 int capacity) {
  if (snr > kSnrLimit) snr = kSnrLimit;
  const int available = decoded.length < capacity ? decoded.length : capacity;
  const bool open =
      realInput && snr >= settings.snrThreshold && confidence >= settings.confidenceThreshold;
  ClassicGateState& s = classic_;
  if (open) {
    int written = 0;
    for (int i = 0; i < available; ++i) {
      if (echoCounter_ <= 0) out[written++] = static_cast<char>(decoded.data[i]);
      --echoCounter_;
    }
    s.tailFlag = true;
    s.tailCounter = tailLength_;
    s.tailFlushRun = 0;
    s.tailPassedText = false;
    if (echoCounter_ <= 0) echoCounter_ = 0;
    return written;
  }
  if (s.tailFlag || (!realInput && s.tailCounter > 0)) {
    int written = 0;
    for (int i = 0; i < available; ++i) {
      // The sender's end-of-text flush carries code 0, never text: it is held
      // back, and a run of it means the message is over.
      const bool flush = decoded.data[i] == kFlushCharacter;
      s.tailFlushRun = flush ? s.tailFlushRun + 1 : 0;
      // Once text has passed in this tail, a short run of code 0 is the
      // flush behind it. Before any text it may also be the interleaver fill
      // of a sender that starts from the last flush's code 0 (at most D
      // characters ahead of the message), so only a run longer than that
      // ends the tail; the flush itself is D + D / 2 long.
      const int runEnding = s.tailPassedText ? kFlushRunEndingTail : depth_ + 1;
      if (s.tailFlushRun >= runEnding) s.tailCounter = 0;
      if (s.tailCounter > 0 && echoCounter_ <= 0 && !flush) {
        out[written++] = static_cast<char>(decoded.data[i]);
        s.tailPassedText = true;
      }
      --echoCounter_;
      --s.tailCounter;
    }
    if (s.tailCounter <= 0) {
      s.tailCounter = 0;
      s.tailFlag = false;
    }
    return written;
  }
  echoCounter_ -= decoded.length;
  s.tailCounter = tailLength_;
  s.tailFlushRun = 0;
  s.tailPassedText = false;
  s.tailFlag = false;
  return 0;
}

int Mt63TextGate::ProcessClean(const CharacterBuffer& decoded, const CharacterFigures* figures,
                               bool realInput, const Mt63GateSettings& settings, char* out,
                               int capacity) {
  int written = 0;
  for (int i = 0; i < decoded.length; ++i) {
    // When the receiver already holds the figures of the characters after
    // this one, it is decided at once; only a character that would start a
    // message waits for the decoder's next choices of carrier positions.
    if (figures != nullptr && figures[i].ahead >= kLookahead && heldCount_ == 0) {
      waiting_[(waitingFirst_ + waitingCount_) % kHeldCapacity] =
          Waiting{decoded.data[i], figures[i]};
      ++waitingCount_;
      DecideWaiting(false, settings, out, capacity, written);
      continue;
    }
    if (waitingCount_ > 0) DecideWaiting(true, settings, out, capacity, written);
    if (heldCount_ == kHeldCapacity) DecideOldest(settings, out, capacity, written);
    const int slot = (heldFirst_ + heldCount_) % kHeldCapacity;
    const float margin = figures != nullptr ? figures[i].margin : 0.0f;
    const float confidence = figures != nullptr ? figures[i].confidence : 0.0f;
    const int locked = figures != nullptr ? figures[i].locked : 0;
    const int offset = figures != nullptr ? figures[i].offset : 0;
    held_[slot] = Held{decoded.data[i], margin, confidence, locked, offset};
    ++heldCount_;
  }
  // Once the decision of the oldest has all it needs, it is made now rather
  // than with the next block, so that no character waits longer than the
  // lookahead whatever the host's block size.
  if (heldCount_ == kHeldCapacity) DecideOldest(settings, out, capacity, written);
  // A null input means the signal is over: every character still held is
  // decided on what follows it so far.
  if (!realInput) {
    while (heldCount_ > 0) DecideOldest(settings, out, capacity, written);
    DecideWaiting(true, settings, out, capacity, written);
  }
  return written;
}

void Mt63TextGate::DecideOldest(const Mt63GateSettings& settings, char* out, int capacity,
                                int& written) {
  Held window[kHeldCapacity];
  for (int k = 0; k < heldCount_; ++k) window[k] = held_[(heldFirst_ + k) % kHeldCapacity];
  // Within a flush no message starts on a lookahead cut short by a null
  // input: its last characters, read mostly from what follows it, alternate
  // between code 0 and others just above noise, and one of those decided on
  // its own margin alone opened the gate.
  const bool mayStart = heldCount_ == kHeldCapacity || flushLeft_ == 0;
  // As a message begins, the decoder's choice of carrier positions can rest
  // for a few characters on a neighbouring one that sees part of the
  // message's first code words some twenty characters early, with margins
  // just above the start margin; it moves on to the message's own before
  // the message. No message starts while that choice is still moving.
  bool settled = true;
  for (int k = 1; k < heldCount_; ++k) {
    if (window[k].offset != window[0].offset) settled = false;
  }
  const int count = heldCount_;
  heldFirst_ = (heldFirst_ + 1) % kHeldCapacity;
  --heldCount_;
  Decide(window, count, mayStart, settled, false, settings, out, capacity, written);
}

void Mt63TextGate::DecideWaiting(bool final, const Mt63GateSettings& settings, char* out,
                                 int capacity, int& written) {
  while (waitingCount_ > 0) {
    const Waiting& w = waiting_[waitingFirst_];
    const CharacterFigures& f = w.figures;
    Held window[kHeldCapacity];
    window[0] = Held{w.code, f.margin, f.confidence, f.locked, f.offset};
    for (int k = 0; k < kLookahead; ++k) {
      window[k + 1] =
          Held{f.aheadCode[k], f.aheadMargin[k], f.aheadConfidence[k], f.aheadLocked[k], f.offset};
    }
    // The decoder's choice of carrier positions for the characters after
    // this one is made only as they are reported.
    bool settled = true;
    for (int k = 1; k < waitingCount_; ++k) {
      if (waiting_[(waitingFirst_ + k) % kHeldCapacity].figures.offset != f.offset) settled = false;
    }
    const bool known = final || waitingCount_ == kHeldCapacity;
    if (!Decide(window, kHeldCapacity, true, settled, !known, settings, out, capacity, written)) {
      return;
    }
    waitingFirst_ = (waitingFirst_ + 1) % kHeldCapacity;
    --waitingCount_;
  }
}

bool Mt63TextGate::Decide(const Held* held, int count, bool mayStart, bool settled, bool mayWait,
                          const Mt63GateSettings& settings, char* out, int capacity, int& written) {
  const Held oldest = held[0];
  float window[kHeldCapacity + kLookback] = {};
  // Noise-free words read as 1000: capped, they count as strong, no more.
  // Within the flush after a message its code 0 is no sign of text: the
  // last flush characters, read mostly from what follows the flush, come
  // out as code 0 and others in turn, all with margins just above noise.
  const auto figure = [this](const Held& h) {
    const float capped = std::min(h.margin, kMarginCap);
    return flushLeft_ > 0 && h.code == kFlushCharacter ? std::min(capped, kNoiseMargin) : capped;
  };
  for (int k = 0; k < count; ++k) window[k] = figure(held[k]);
  // The lower median when the window is cut short by a null input.
  const int middle = (count - 1) / 2;
  std::nth_element(window, window + middle, window + count);
  const float median = window[middle];
  // The same over the characters decided before this one as well.
  for (int k = 0; k < count; ++k) window[k] = figure(held[k]);
  for (int k = 0; k < pastCount_; ++k) window[count + k] = past_[k];
  const int around = count + pastCount_;
  std::nth_element(window, window + (around - 1) / 2, window + around);
  const float medianAround = window[(around - 1) / 2];
  // The upper median of the characters after it alone: what a start is
  // measured against. The interleaver fill just before a message has noise
  // in its figures, and with two more fill characters between it and the
  // text, a fill character's own margin was the median of the window above,
  // so that it was judged against itself.
  float after = median;
  if (count > 1) {
    for (int k = 1; k < count; ++k) window[k - 1] = figure(held[k]);
    const int n = count - 1;
    std::nth_element(window, window + n / 2, window + n);
    after = window[n / 2];
  }
  // Another mode's flush, heard by this receiver, reads as one code word of
  // either sign (codes c and c + 64) over and over with margins just above
  // noise: no message starts where most of the window is one code word.
  int most = 0;
  for (int k = 0; k < count; ++k) {
    const int word = held[k].code & kWordMask;
    int same = 0;
    for (int m = 0; m < count; ++m) {
      if ((held[m].code & kWordMask) == word) ++same;
    }
    most = std::max(most, same);
  }
  const bool repeated = 2 * most > count;
  const float startMargin = Scaled(kStartMargin, settings.snrThreshold);
  // Above its default the confidence threshold also asks the synchroniser
  // for that much more; at or below it the decoder's figures decide alone.
  const float leastConfidence =
      2.0f * std::max(0.0f, settings.confidenceThreshold - kDefaultConfidenceThreshold);
  const bool startsIfSettled =
      !open_ && oldest.code != kFlushCharacter && mayStart && !repeated &&
      oldest.margin >= startMargin && oldest.margin >= kStartFraction * after &&
      median >= Scaled(kOpenMedian, settings.snrThreshold) &&
      oldest.confidence >= leastConfidence &&
      (oldest.locked != 0 || median >= Scaled(kUnlockedOpenMedian, settings.snrThreshold));
  if (startsIfSettled && mayWait) return false;
  past_[pastNext_] = std::min(oldest.margin, kMarginCap);
  pastNext_ = (pastNext_ + 1) % kLookback;
  if (pastCount_ < kLookback) ++pastCount_;

  if (flushLeft_ > 0) --flushLeft_;
  const bool echo = echoCounter_ > 0;
  --echoCounter_;
  if (echoCounter_ < 0) echoCounter_ = 0;

  // The flush is never text, and a run of it is the end of the message.
  if (oldest.code == kFlushCharacter) {
    // A run that ends a message is its flush, D + D / 2 characters in all,
    // the rest of which is still to come. (A run before any text may be the
    // code 0 another sender's interleaver starts from.)
    if (++zeroRun_ == kFlushRunEndingTail && open_) {
      flushLeft_ = depth_ + depth_ / 2 - kFlushRunEndingTail;
    }
    if (zeroRun_ >= kFlushRunEndingTail) open_ = false;
    return true;
  }
  zeroRun_ = 0;

  if (!open_) {
    open_ = startsIfSettled && settled;
  } else if (oldest.margin < startMargin &&
             ((median < Scaled(kCloseMedian, settings.snrThreshold) &&
               medianAround < Scaled(kCloseMedian, settings.snrThreshold)) ||
              oldest.confidence < leastConfidence)) {
    open_ = false;
  }
  if (open_ && !echo && written < capacity) out[written++] = static_cast<char>(oldest.code);
  return true;
}
