#include "tools/side_by_side_receiver.h"

#include <algorithm>
#include <cmath>

#include "mt63/mt63_receiver.h"
#include "mt63/mt63_session.h"
#include "mt63/mt63_text_gate.h"

namespace {

constexpr double kModemRate = 8000.0;
constexpr double kModemLowerEdge = 500.0;
constexpr int kCarriers = 64;
constexpr int kTextCapacity = 1024;  // far more than one block decodes
// The search ends once a receiver's gate has let this many characters through.
constexpr int kDecideCharacters = 6;
// Then all go on this long before the strongest wins.
constexpr double kDecideDelaySeconds = 3.0;
// At the end of the input, one that had a signal wins on fewer.
constexpr int kLeastCharacters = 3;
// The figure is limited to this, as the squelch limits it.
constexpr float kFigureLimit = 99.9f;
// After this long without a signal from the winner, all listen again.
constexpr double kListenAgainSeconds = 5.0;
// Symbols a character can still be inside the receiver after it was sent
// beyond the interleaver and the integration: the analysis window and filters.
constexpr int kHeldSymbolMargin = 8;
// Input held for sleepers: far longer than a scout takes to show a message
// that began at its start.
constexpr double kHeldSeconds = 60.0;
constexpr int kReplayBlock = 8000;  // samples per call when a sleeper catches up
// A scout hears a signal from this confidence up: twice the most noise alone
// shows, while a 2000 Hz signal at -3 dB, far below the squelch's threshold,
// shows half as much again.
constexpr float kWakeConfidence = 0.08f;
// Scouts at most this many carrier spacings apart: a signal is then no more
// than half that from one, well inside its capture range of 7.75.
constexpr double kScoutGridSpacings = 14.0;
// A scout that hears something wakes the receivers this near it: the one
// nearest the signal is within half the receivers' grid of it.
constexpr double kWakeSpacings =
    kScoutGridSpacings / 2 + SideBySideReceiver::kGridSpacings / 2 + 0.5;

double SymbolSeconds(int bandwidth) { return 100.0 / bandwidth; }

}  // namespace

struct SideBySideReceiver::Candidate {
  ReceiverCandidate mode;
  Mt63Settings settings;
  Mt63Session session;
  std::string held;  // gate output not yet let out
  std::vector<char> text = std::vector<char>(kTextCapacity);
  std::string fresh;  // this block's gate output
  int passed = 0;     // characters the gate let through since listening began
  float snr = 0.0f;
  float confidence = 0.0f;
  float best = 0.0f;               // the highest figure since listening began
  long long done = 0;              // samples in
  long long lastSignal = -1;       // samples in when the last signal was seen
  double edgeAtBest = 0.0;         // lowest carrier as the receiver followed it then
  std::vector<Candidate*> scouts;  // those that wake this one
  float signalConfidence = 0.0f;   // a signal from this confidence up
  bool awake = true;

  int Start() {
    if (session.Create() != 0) return -1;
    session.receiver()->SetBandShift(mode.lowerEdge - kModemLowerEdge);
    if (session.Init(kModemRate, settings) != 0) return -1;
    held.clear();
    passed = 0;
    best = 0.0f;
    done = 0;
    lastSignal = -1;
    return 0;
  }

  void Decode(const std::int16_t* samples, int count) {
    const int got = session.Decode(samples, count, text.data(), kTextCapacity, settings);
    fresh.assign(text.data(), static_cast<std::size_t>(std::max(0, got)));
    passed += std::max(0, got);
    const Mt63Receiver& receiver = *session.receiver();
    snr = std::min(receiver.SignalToNoise(), kFigureLimit);
    confidence = receiver.Confidence();
    if (samples != nullptr) done += count;
    if (snr > best) {
      best = snr;
      edgeAtBest = LowestCarrier();
    }
    if (confidence >= signalConfidence || session.gate().open()) lastSignal = done;
  }

  // This block showed a signal: the gate let text through, or it is open, or
  // the synchroniser is confident.
  bool Heard() const { return !fresh.empty() || lastSignal == done; }

  double LowestCarrier() const { return mode.lowerEdge + session.receiver()->FrequencyOffsetHz(); }

  // The receiver and the gate hold a message this many samples after it ended.
  long long HeldSamples() const {
    const int depth = mode.interleave != 0 ? 64 : 32;
    const int symbols =
        depth + 2 * settings.integrationLength + kHeldSymbolMargin + Mt63TextGate::kLookahead;
    return static_cast<long long>(std::ceil(symbols * SymbolSeconds(mode.bandwidth) * kModemRate));
  }

  // Null-input calls until everything held is out (each is a second of the
  // receiver's time); none after a long stretch without a signal, when the
  // classic gate would let only its tail of noise out.
  void Flush() {
    fresh.clear();
    if (lastSignal < 0 || done - lastSignal > HeldSamples()) return;
    const int calls = static_cast<int>(std::ceil(HeldSamples() / kModemRate)) + 1;
    std::string all;
    for (int i = 0; i < calls; ++i) {
      Decode(nullptr, 0);
      all += fresh;
    }
    fresh.swap(all);
  }
};

std::vector<double> SideBySideReceiver::EdgeGrid(int bandwidth, double lowest, double highest,
                                                 double spacings) {
  std::vector<double> edges;
  if (!(highest >= lowest)) return edges;
  const double step = spacings * bandwidth / kCarriers;
  const int intervals = static_cast<int>(std::ceil((highest - lowest) / step - 1e-9));
  if (intervals <= 0) return {lowest};
  for (int i = 0; i <= intervals; ++i) edges.push_back(lowest + (highest - lowest) * i / intervals);
  return edges;
}

SideBySideReceiver::SideBySideReceiver() = default;

SideBySideReceiver::~SideBySideReceiver() { Release(); }

void SideBySideReceiver::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  stopping_ = false;
  active_.clear();
  working_.clear();
  candidates_.clear();
  scouts_.clear();
  winner_ = nullptr;
  result_ = SearchResult();
}

int SideBySideReceiver::Preset(const std::vector<ReceiverCandidate>& candidates,
                               const Mt63Settings& settings, int threads) {
  Release();
  settings_ = settings;
  for (const ReceiverCandidate& mode : candidates) {
    auto c = std::make_unique<Candidate>();
    c->mode = mode;
    c->settings = settings;
    c->settings.bandwidth = mode.bandwidth;
    c->settings.interleave = mode.interleave;
    c->settings.correctionFactor = 1.0;  // the input is at the modem's rate already
    c->signalConfidence = settings.confidenceThreshold;
    candidates_.push_back(std::move(c));
  }
  // Scouts over each bandwidth's range of offsets.
  for (const auto& c : candidates_) {
    const int bandwidth = c->mode.bandwidth;
    bool done = false;
    for (const auto& s : scouts_) done = done || s->mode.bandwidth == bandwidth;
    if (done) continue;
    double lowest = c->mode.lowerEdge;
    double highest = c->mode.lowerEdge;
    for (const auto& o : candidates_) {
      if (o->mode.bandwidth != bandwidth) continue;
      lowest = std::min(lowest, o->mode.lowerEdge);
      highest = std::max(highest, o->mode.lowerEdge);
    }
    for (const double edge : EdgeGrid(bandwidth, lowest, highest, kScoutGridSpacings)) {
      auto s = std::make_unique<Candidate>();
      s->mode = ReceiverCandidate{bandwidth, 0, edge};
      s->settings = c->settings;
      s->settings.interleave = 0;
      s->settings.detector = 0;
      s->signalConfidence = kWakeConfidence;
      scouts_.push_back(std::move(s));
    }
  }
  for (auto& c : candidates_) {
    const double reach = kWakeSpacings * c->mode.bandwidth / kCarriers;
    for (auto& s : scouts_) {
      if (s->mode.bandwidth == c->mode.bandwidth &&
          std::fabs(s->mode.lowerEdge - c->mode.lowerEdge) <= reach) {
        c->scouts.push_back(s.get());
      }
    }
  }
  history_.assign(static_cast<std::size_t>(kHeldSeconds * kModemRate), 0);
  historyNext_ = 0;
  historyLength_ = 0;
  heard_ = 0;
  waking_.reserve(candidates_.size() + scouts_.size());
  active_.reserve(candidates_.size());
  working_.reserve(candidates_.size() + scouts_.size());
  silentSamples_ = 0;
  const int pool = std::min<int>(threads, static_cast<int>(candidates_.size())) - 1;
  for (int i = 0; i < pool; ++i) workers_.emplace_back([this]() { WorkerLoop(); });
  // Setting up a session designs its filters: on the pool too.
  std::vector<Candidate*> all;
  all.reserve(candidates_.size() + scouts_.size());
  for (auto& c : candidates_) all.push_back(c.get());
  for (auto& c : scouts_) all.push_back(c.get());
  std::atomic<bool> failed{false};
  ForEach(all, [&failed](Candidate& c) {
    if (c.Start() != 0) failed = true;
  });
  if (failed) {
    Release();
    return -1;
  }
  for (auto& c : candidates_) c->awake = c->scouts.empty();
  ActivateAwake();
  return 0;
}

void SideBySideReceiver::WorkerLoop() {
  unsigned long long seen = 0;
  for (;;) {
    const std::function<void(Candidate&)>* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&]() { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      job = job_;
    }
    const std::vector<Candidate*>& list = *list_;
    for (std::size_t i = next_++; i < list.size(); i = next_++) (*job)(*list[i]);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) done_.notify_all();
  }
}

void SideBySideReceiver::ForEach(const std::vector<Candidate*>& list,
                                 const std::function<void(Candidate&)>& work) {
  if (workers_.empty() || list.size() < 2) {
    for (Candidate* c : list) work(*c);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &work;
    list_ = &list;
    next_ = 0;
    running_ = static_cast<int>(workers_.size());
    ++generation_;
  }
  start_.notify_all();
  for (std::size_t i = next_++; i < list.size(); i = next_++) work(*list[i]);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&]() { return running_ == 0; });
}

void SideBySideReceiver::Win(Candidate& winner, const Sink& sink, const FoundSink& found) {
  result_.found = true;
  result_.bandwidth = winner.mode.bandwidth;
  result_.interleave = winner.mode.interleave;
  result_.lowerEdge = winner.edgeAtBest;
  result_.figure = winner.best;
  if (found) found(result_);
  if (!winner.held.empty()) sink(winner.held.data(), winner.held.size());
  winner.held.clear();
  winner_ = &winner;
  readySince_ = -1;
  active_.assign(1, &winner);
  working_.assign(1, &winner);
  silentSamples_ = 0;
}

void SideBySideReceiver::Decide(const Sink& sink, const FoundSink& found, bool atEnd) {
  // The search ends once a gate has let enough through (at the end of the
  // input, fewer); then, of those whose gates let anything through, the one
  // whose decoder shows the strongest signal wins: a neighbour of the right
  // offset decodes as well, the other interleave's garbage and other
  // bandwidths show far lower figures. The synchroniser's confidence is no
  // test here: far down in the noise the gate copies below its threshold.
  Candidate* best = nullptr;
  bool ready = false;
  for (Candidate* c : active_) {
    if (c->passed == 0) continue;
    if (atEnd) {
      if (c->passed < kLeastCharacters) continue;
      if (best == nullptr || c->best > best->best) best = c;
      ready = true;
      continue;
    }
    if (c->passed >= kDecideCharacters) ready = true;
    if (best == nullptr || c->snr > best->snr) best = c;
  }
  if (!atEnd) {
    // The receiver nearest the signal can take longer to lock than one a
    // whole band's quarter off that locks onto a wrong carrier: all keep
    // listening a while after the first is ready.
    if (!ready) return;
    if (readySince_ < 0) readySince_ = heard_;
    if (heard_ - readySince_ < kDecideDelaySeconds * kModemRate) return;
  }
  if (ready && best != nullptr) Win(*best, sink, found);
}

void SideBySideReceiver::ListenAgain() {
  // The winner goes on; the rest start afresh, sleepers asleep.
  waking_.clear();
  for (auto& c : candidates_) {
    if (c.get() != winner_) waking_.push_back(c.get());
  }
  for (auto& s : scouts_) waking_.push_back(s.get());
  ForEach(waking_, [](Candidate& c) { c.Start(); });
  waking_.clear();
  for (auto& c : candidates_) {
    c->held.clear();
    c->passed = 0;
    c->best = 0.0f;
    c->awake = c.get() == winner_ || c->scouts.empty();
  }
  ActivateAwake();
  historyNext_ = 0;
  historyLength_ = 0;
  heard_ = 0;
  winner_ = nullptr;
  readySince_ = -1;
  silentSamples_ = 0;
}

void SideBySideReceiver::ActivateAwake() {
  active_.clear();
  working_.clear();
  for (auto& s : scouts_) working_.push_back(s.get());
  for (auto& c : candidates_) {
    if (!c->awake) continue;
    active_.push_back(c.get());
    working_.push_back(c.get());
  }
}

void SideBySideReceiver::Hold(const std::int16_t* samples, int count) {
  heard_ += count;
  for (int i = 0; i < count; ++i) {
    history_[historyNext_] = samples[i];
    historyNext_ = historyNext_ + 1 == history_.size() ? 0 : historyNext_ + 1;
  }
  historyLength_ = std::min(history_.size(), historyLength_ + static_cast<std::size_t>(count));
}

void SideBySideReceiver::WakeAndSleep() {
  waking_.clear();
  bool changed = false;
  for (auto& c : candidates_) {
    if (c->scouts.empty()) continue;
    // Asleep again once none has shown a signal for as long as this one
    // holds a message, when its gate has let nothing through (so that it
    // can still win at the end): waking replays the held input.
    const long long quiet = c->HeldSamples();
    bool heard = false;
    bool scoutQuiet = true;
    for (const Candidate* s : c->scouts) {
      heard = heard || s->Heard();
      scoutQuiet = scoutQuiet && (s->lastSignal < 0 || s->done - s->lastSignal > quiet);
    }
    if (!c->awake) {
      if (heard) waking_.push_back(c.get());
      continue;
    }
    const bool selfQuiet = c->lastSignal < 0 || c->done - c->lastSignal > quiet;
    if (scoutQuiet && selfQuiet && c->passed == 0) {
      c->awake = false;
      changed = true;
    }
  }
  if (!waking_.empty()) {
    // Oldest first, in the order the samples came.
    const std::size_t first = (historyNext_ + history_.size() - historyLength_) % history_.size();
    ForEach(waking_, [this, first](Candidate& c) {
      c.Start();
      std::string all;
      std::size_t left = historyLength_;
      std::size_t at = first;
      while (left > 0) {
        const std::size_t n = std::min<std::size_t>(
            {left, static_cast<std::size_t>(kReplayBlock), history_.size() - at});
        c.Decode(history_.data() + at, static_cast<int>(n));
        all += c.fresh;
        left -= n;
        at = at + n == history_.size() ? 0 : at + n;
      }
      c.held = all;
      c.fresh.clear();
    });
    for (Candidate* c : waking_) c->awake = true;
    changed = true;
  }
  if (changed) ActivateAwake();
}

void SideBySideReceiver::Process(const std::int16_t* samples, int count, const Sink& sink,
                                 const FoundSink& found) {
  if (candidates_.empty() || samples == nullptr || count <= 0) return;
  ForEach(working_, [samples, count](Candidate& c) { c.Decode(samples, count); });
  Hold(samples, count);
  if (winner_ != nullptr) {
    Candidate& w = *winner_;
    if (!w.fresh.empty()) sink(w.fresh.data(), w.fresh.size());
    silentSamples_ = w.lastSignal == w.done ? 0 : silentSamples_ + count;
    if (silentSamples_ > kListenAgainSeconds * kModemRate) ListenAgain();
    return;
  }
  for (Candidate* c : active_) c->held += c->fresh;
  WakeAndSleep();
  Decide(sink, found, false);
}

void SideBySideReceiver::Finish(const Sink& sink, const FoundSink& found) {
  if (candidates_.empty()) return;
  ForEachActive([](Candidate& c) { c.Flush(); });
  if (winner_ != nullptr) {
    if (!winner_->fresh.empty()) sink(winner_->fresh.data(), winner_->fresh.size());
    return;
  }
  for (Candidate* c : active_) c->held += c->fresh;
  Decide(sink, found, true);
}
