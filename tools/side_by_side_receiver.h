#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mt63/mt63_settings.h"

class Mt63Session;

// One receiver of the search: a mode and the lowest carrier it listens at.
struct ReceiverCandidate {
  int bandwidth = 1000;
  int interleave = 0;
  double lowerEdge = 500.0;  // Hz
};

// What the search found: the mode and the lowest carrier from the winner's
// lock, as it was when it won.
struct SearchResult {
  bool found = false;
  int bandwidth = 0;
  int interleave = 0;
  double lowerEdge = 0.0;  // Hz of the lowest carrier
  float figure = 0.0f;     // the winner's signal-to-noise figure then
};

// Receivers of several modes and offsets side by side on one input at the
// modem's rate, each a session of its own whose text is held back, until one
// the gate of one of them has let a few characters through; then the one
// whose decoder shows the strongest signal wins. Its held text is let out and it goes
// on alone; when it has heard nothing for a while, all listen again. So
// nothing is lost while deciding. Files use a thread per share of the
// receivers; a live stream runs them all in the caller's thread.
//
// The receivers sleep while the cheap scouts near their offset (the short
// interleave and the classic detector: the same synchroniser, on a coarser
// grid still inside its capture range) show no sign of a signal; woken, a
// receiver first hears the input held since listening began, so that it
// decodes as if it had run all along.
class SideBySideReceiver {
 public:
  // Text that is out: the winner's.
  using Sink = std::function<void(const char* text, std::size_t length)>;
  // Called once per decision, with what was found.
  using FoundSink = std::function<void(const SearchResult& found)>;

  // The lowest carriers from `lowest` to `highest` Hz for one bandwidth,
  // evenly spaced no more than kGridSpacings carrier spacings apart, so that
  // a signal anywhere between lies well inside one receiver's capture range.
  static constexpr double kGridSpacings = 10.0;
  static std::vector<double> EdgeGrid(int bandwidth, double lowest, double highest,
                                      double spacings = kGridSpacings);

  SideBySideReceiver();
  ~SideBySideReceiver();
  SideBySideReceiver(const SideBySideReceiver&) = delete;
  SideBySideReceiver& operator=(const SideBySideReceiver&) = delete;

  // One session per candidate with `settings` (bandwidth, interleave and
  // correction are the candidates' own; input at 8000 per second). `threads`
  // 0: all in the caller's thread. 0, or -1 when a session cannot be set up.
  int Preset(const std::vector<ReceiverCandidate>& candidates, const Mt63Settings& settings,
             int threads);
  // One block at 8000 samples per second, 16-bit.
  void Process(const std::int16_t* samples, int count, const Sink& sink, const FoundSink& found);
  // End of input: releases what the receivers still hold and, if none has
  // won yet, lets the best one's text out when it had a signal.
  void Finish(const Sink& sink, const FoundSink& found);
  void Release();

  // The last decision (found false when there was none).
  const SearchResult& result() const { return result_; }

 private:
  struct Candidate;

  // Runs work(i) for every one of `list`, on the pool when there is one.
  void ForEach(const std::vector<Candidate*>& list, const std::function<void(Candidate&)>& work);
  void ForEachActive(const std::function<void(Candidate&)>& work) { ForEach(active_, work); }
  void Hold(const std::int16_t* samples, int count);
  void WakeAndSleep();
  void ActivateAwake();
  void WorkerLoop();
  void Decide(const Sink& sink, const FoundSink& found, bool atEnd);
  void Win(Candidate& winner, const Sink& sink, const FoundSink& found);
  void ListenAgain();

  Mt63Settings settings_;
  std::vector<std::unique_ptr<Candidate>> candidates_;
  std::vector<Candidate*> active_;  // the awake receivers
  std::vector<std::unique_ptr<Candidate>> scouts_;
  std::vector<Candidate*> working_;  // the scouts and the awake receivers
  std::vector<Candidate*> waking_;
  // The input since listening began (its last kHeldSeconds), for sleepers.
  std::vector<std::int16_t> history_;
  std::size_t historyNext_ = 0;    // where the next sample goes
  std::size_t historyLength_ = 0;  // samples held
  Candidate* winner_ = nullptr;
  long long heard_ = 0;          // input samples since listening began
  long long silentSamples_ = 0;  // since the winner last showed a signal
  long long readySince_ = -1;    // input samples when the first was ready to win
  SearchResult result_;

  // The pool.
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(Candidate&)>* job_ = nullptr;
  const std::vector<Candidate*>* list_ = nullptr;
  std::atomic<std::size_t> next_{0};
  int running_ = 0;
  unsigned long long generation_ = 0;
  bool stopping_ = false;
};
