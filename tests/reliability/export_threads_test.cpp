// A faulty host that calls the exports from two threads at once: every pair
// of exports (each with itself too) hammered side by side for a bounded
// time. The module-wide lock serialises the calls, so the sanitizer builds
// find no race and no heap damage, and every result stays what one call
// alone may return.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KQ_MT63.h"
#include "tests/reliability/host_session.h"

namespace {

// A host thread's own buffers.
struct HostBuffers {
  std::vector<int16_t> audio = std::vector<int16_t>(4000);
  std::vector<int16_t> noise = std::vector<int16_t>(441);  // 10 ms at 44100
  char text[256] = {};
  ModeDescriptor descriptor{};
  unsigned step = 0;
};

// One export as a host calls it; false when its result is not one a single
// call may give.
struct ExportCall {
  const char* name;
  std::function<bool(HostBuffers&)> call;
};

const double kRates[] = {8000.0, 11025.0, 44100.0};

const ExportCall kCalls[] = {
    {"InitKQMode", [](HostBuffers& b) { return InitKQMode(kRates[b.step++ % 3]) == 1; }},
    {"EncodeKQDataA",
     [](HostBuffers& b) {
       const int n = EncodeKQDataA(b.audio.data(), static_cast<int>(b.audio.size()), "ab", 2);
       return n >= 0 && n <= static_cast<int>(b.audio.size());
     }},
    {"GetKQTwiddle",
     [](HostBuffers& b) {
       const int n = GetKQTwiddle(b.audio.data(), static_cast<int>(b.audio.size()));
       return n >= 0 && n <= static_cast<int>(b.audio.size());
     }},
    {"DecodeKQDataA",
     [](HostBuffers& b) {
       const bool release = ++b.step % 50 == 0;  // now and then the null-input release
       const int n = DecodeKQDataA(release ? nullptr : b.noise.data(),
                                   static_cast<int>(b.noise.size()), b.text, sizeof b.text);
       return n >= 0 && n <= static_cast<int>(sizeof b.text);
     }},
    {"HasKQData",
     [](HostBuffers&) {
       const int has = HasKQData();
       return has == 0 || has == 1;
     }},
    {"GetKQSetup",
     [](HostBuffers& b) {
       std::memset(&b.descriptor, 0, sizeof b.descriptor);
       b.descriptor.size = KQ_MODE_DESCRIPTOR_SIZE;
       return GetKQSetup(&b.descriptor) == 1 && b.descriptor.name[0] == 'M' &&
              b.descriptor.name[4] == 0 && b.descriptor.value520 == 2;
     }},
    {"GetKQInternalFrequency", [](HostBuffers&) { return GetKQInternalFrequency() == 1000.0; }},
    // No controlling terminal in the child: the form cancels at once.
    {"InvokeKQSetup", [](HostBuffers&) { return InvokeKQSetup(nullptr) == KQ_SETUP_CANCELLED; }},
};
constexpr int kCallCount = sizeof kCalls / sizeof kCalls[0];

// Each pair runs this long; 36 pairs make about 7 seconds.
constexpr auto kPairTime = std::chrono::milliseconds(200);

// Runs every pair; returns the number of results out of bounds, printing
// the first of each pair.
int HammerEveryPair(unsigned seed) {
  int wrong = 0;
  for (int a = 0; a < kCallCount; ++a) {
    for (int b = a; b < kCallCount; ++b) {
      if (InitKQMode(44100.0) != 1) return 1000;
      std::atomic<bool> stop{false};
      std::atomic<int> pairWrong{0};
      long calls[2] = {0, 0};
      auto run = [&](int which, int index) {
        HostBuffers buffers;
        std::mt19937 random(seed + static_cast<unsigned>(index * 31 + which));
        for (int16_t& s : buffers.noise) s = static_cast<int16_t>(random() % 2001) - 1000;
        while (!stop.load()) {
          if (!kCalls[which].call(buffers)) ++pairWrong;
          ++calls[index];
        }
      };
      std::thread first(run, a, 0);
      std::thread second(run, b, 1);
      std::this_thread::sleep_for(kPairTime);
      stop = true;
      first.join();
      second.join();
      std::printf("%-22s + %-22s %7ld + %7ld calls%s\n", kCalls[a].name, kCalls[b].name, calls[0],
                  calls[1], pairWrong.load() != 0 ? ", results out of bounds" : "");
      wrong += pairWrong.load();
    }
  }
  return wrong;
}

TEST(ExportThreads, TwoThreadsHammeringEveryPairOfExportsStayWithinBounds) {
  const unsigned seed = 4711;
  std::printf("seed %u\n", seed);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // Its own session: no controlling terminal for the setup form to open.
    setsid();
    LoadedModule module;
    if (!module.loaded()) _exit(90);
    const int wrong = HammerEveryPair(seed);
    std::fflush(nullptr);
    _exit(wrong == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: results out of bounds (see above), 90: no load, "
                                       "other: a sanitizer's report";
}

}  // namespace
