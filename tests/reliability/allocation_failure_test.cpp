#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mt63/mt63_receiver.h"
#include "tests/reliability/host_session.h"
#include "tests/support/allocation_counter.h"

namespace {

// A host's whole session, made to meet an allocation failure at each
// allocation in turn: load, InitKQMode, a message out through EncodeKQDataA
// and GetKQTwiddle, its audio back through DecodeKQDataA, then a longer
// message in larger blocks (every buffer grows again). Each export must
// return what it returns for a failure (never more than the host's room),
// nothing may crash or leak (the sanitizer build checks for leaks at exit),
// and a later InitKQMode must bring the module back to a clean loopback.

struct SweepCase {
  ModeChoice mode;
  const char* name;
  // InitKQMode makes the same allocations in every mode (only their sizes
  // differ), so one sweep through them is enough.
  bool failInit;
};

// Host rates that keep both converters in use (the default correction); the
// widest bandwidth has the shortest symbols and so the quickest sessions.
const SweepCase kSweeps[] = {
    {{2000, 0, 11025.0}, "2000 Hz short at 11025", true},
    {{2000, 1, 8000.0}, "2000 Hz long at 8000", false},
};

const std::string kFirstText = "ok";
const std::string kSecondText = "the module works again";

// Results of the exports in one session; -1 where a call was not made.
struct SessionTrace {
  int initResult = -1;
  int encodeResult = -1;
  int encodeCapacity = 0;
  int flushSamples = 0;
  int decodeCalls = 0;
  std::string received;
  // Allocation numbers at which each export began: the failure at number n
  // hit the last phase whose start is below n.
  int initStart = 0, encodeStart = 0, flushStart = 0, decodeStart = 0, secondStart = 0, end = 0;
};

// One session as a host runs it. Every result is checked against the host's
// room as it comes; the host goes on as a real one would, since the
// transmit and receive exports do not report failures.
SessionTrace RunSession(const ModeChoice& mode, AllocationCounter& counter) {
  SessionTrace trace;
  trace.initStart = counter.count();
  trace.initResult = StartMode(mode) ? 1 : 0;
  trace.encodeStart = counter.count();
  if (trace.initResult != 1) {
    // The host does not transmit or receive without a ready module.
    trace.end = trace.flushStart = trace.decodeStart = trace.secondStart = trace.encodeStart;
    return trace;
  }
  std::vector<std::int16_t> audio(static_cast<std::size_t>(StepBlockRoom()) * kFirstText.size());
  trace.encodeCapacity = static_cast<int>(audio.size());
  trace.encodeResult = EncodeKQDataA(audio.data(), trace.encodeCapacity, kFirstText.data(),
                                     static_cast<int>(kFirstText.size()));
  EXPECT_GE(trace.encodeResult, 0);
  EXPECT_LE(trace.encodeResult, trace.encodeCapacity);
  audio.resize(static_cast<std::size_t>(std::max(trace.encodeResult, 0)));

  trace.flushStart = counter.count();
  std::vector<std::int16_t> block(1500);
  for (int calls = 0; HasKQData() != 0 && calls < 10000; ++calls) {
    for (std::int16_t& s : block) s = 12345;
    const int n = GetKQTwiddle(block.data(), static_cast<int>(block.size()));
    EXPECT_GE(n, 0);
    EXPECT_LE(n, static_cast<int>(block.size()));
    for (std::size_t i = static_cast<std::size_t>(std::max(n, 0)); i < block.size(); ++i) {
      if (block[i] != 0) {
        ADD_FAILURE() << "GetKQTwiddle left sample " << i << " of its buffer unset";
        break;
      }
    }
    audio.insert(audio.end(), block.begin(), block.begin() + std::max(n, 0));
    trace.flushSamples += std::max(n, 0);
  }
  EXPECT_EQ(HasKQData(), 0) << "the flush never ended";

  trace.decodeStart = counter.count();
  std::vector<char> out(64);
  const auto decode = [&](const std::int16_t* in, int count) {
    for (char& c : out) c = '\x7f';
    const int got = DecodeKQDataA(in, count, out.data(), static_cast<int>(out.size()));
    EXPECT_GE(got, 0);
    EXPECT_LE(got, static_cast<int>(out.size()));
    trace.received.append(out.data(), static_cast<std::size_t>(std::max(got, 0)));
    ++trace.decodeCalls;
  };
  for (std::size_t start = 0; start < audio.size(); start += 700) {
    decode(audio.data() + start,
           static_cast<int>(std::min<std::size_t>(700, audio.size() - start)));
  }
  decode(nullptr, 0);

  // Growth: a second message in blocks three times as large.
  trace.secondStart = counter.count();
  const std::vector<std::int16_t> second = Transmit(kSecondText);
  for (std::size_t start = 0; start < second.size(); start += 2100) {
    decode(second.data() + start,
           static_cast<int>(std::min<std::size_t>(2100, second.size() - start)));
  }
  trace.end = counter.count();
  return trace;
}

// After whatever failed: a clean InitKQMode and a loopback with no error.
void ExpectFullRecovery(const ModeChoice& mode) {
  ASSERT_TRUE(StartMode(mode)) << "InitKQMode did not recover";
  const std::string text = Receive(Transmit(kSecondText), 1000);
  EXPECT_EQ(MessageEdits(kSecondText, text), 0) << "received after recovery: " << Printable(text);
}

void SweepAllocations(const SweepCase& sweep) {
  SCOPED_TRACE(sweep.name);
  // The session without failures: how many allocations it makes, and
  // where each export begins.
  SessionTrace reference;
  {
    AllocationCounter counter;
    LoadedModule module;
    ASSERT_TRUE(module.loaded());
    reference = RunSession(sweep.mode, counter);
    ASSERT_EQ(reference.initResult, 1);
    ASSERT_EQ(counter.failures(), 0);
  }
  ASSERT_GT(reference.end, reference.encodeStart)
      << "no allocation after InitKQMode: nothing to sweep";
  std::printf("%s: %d allocations at load, %d in InitKQMode, %d in the rest of the session\n",
              sweep.name, reference.initStart, reference.encodeStart - reference.initStart,
              reference.end - reference.encodeStart);

  for (int n = sweep.failInit ? 1 : reference.encodeStart + 1; n <= reference.end; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    AllocationCounter counter;
    counter.FailAt(n);
    LoadedModule module;
    ASSERT_TRUE(module.loaded());
    const SessionTrace trace = RunSession(sweep.mode, counter);
    // How many characters each block yields depends on the audio, and so
    // does the growth of the receiver's output: a session may end before
    // reaching allocation n.
    if (counter.failures() == 0) {
      EXPECT_LT(trace.end, n) << "allocation n was made but did not fail";
    }
    EXPECT_LE(counter.failures(), 1);
    counter.FailAt(0);

    if (n <= reference.initStart) {
      // A modem object could not be created: the module stays loaded but
      // can never be ready until it is loaded again.
      EXPECT_EQ(trace.initResult, 0);
      EXPECT_EQ(InitKQMode(sweep.mode.hostRate), 0);
      continue;
    }
    if (n <= reference.encodeStart) {
      EXPECT_EQ(trace.initResult, 0) << "InitKQMode hid a failed allocation";
    } else {
      EXPECT_EQ(trace.initResult, 1);
      // A failure while transmitting costs samples, never adds any.
      EXPECT_LE(trace.encodeResult, reference.encodeResult);
      EXPECT_LE(trace.flushSamples, reference.flushSamples);
    }
    ExpectFullRecovery(sweep.mode);
  }
}

// One test per sweep, so that they can run side by side.
TEST(AllocationFailure, EveryAllocationFailingInTurnIsSurvivedShortInterleave) {
  SweepAllocations(kSweeps[0]);
}
TEST(AllocationFailure, EveryAllocationFailingInTurnIsSurvivedLongInterleave) {
  SweepAllocations(kSweeps[1]);
}

// Once a transmission of some shape has been sent, the same again needs no
// allocation at all (no InitKQMode between, which presets and so
// allocates): with every allocation refused it still gives all its audio.
TEST(AllocationFailure, AWarmTransmitterNeedsNoAllocation) {
  for (const SweepCase& sweep : kSweeps) {
    SCOPED_TRACE(sweep.name);
    AllocationCounter counter;
    LoadedModule module;
    ASSERT_TRUE(module.loaded());
    ASSERT_TRUE(StartMode(sweep.mode));
    const std::size_t warm = Transmit(kSecondText).size();
    counter.Reset();
    counter.FailAll();
    EXPECT_EQ(Transmit(kSecondText).size(), warm);
    EXPECT_EQ(counter.count(), 0) << "allocations in steady state";
  }
}

// The receive side, where the characters of one call vary with where the
// block falls and with the symbol timing the receiver follows: at 8000
// samples per second without conversion a 2000 Hz symbol is 400 samples,
// so a block of 1000 yields two or three characters, and a null-input
// call (8000 zeros) about twenty. Once the receiver delivers characters, no
// later block of a size it has seen may allocate.
TEST(AllocationFailure, ReceiveBlocksOfOneSizeNeedNoAllocationAfterTheFirst) {
  AllocationCounter counter;
  LoadedModule module;
  ASSERT_TRUE(module.loaded());
  Settings().correctionFactor = 1.0;
  ASSERT_TRUE(StartMode({2000, 0, 8000.0}));
  ASSERT_EQ(Module().session.receiveConversionOn(), 0);
  const std::uint32_t seed = 7;
  std::printf("noise seed %u\n", seed);
  std::vector<std::int16_t> noise(1000 * 400, 0);
  AddNoise(noise, 3000.0, seed);
  std::vector<char> out(64);
  const auto block = [&](int call) {
    const std::int16_t* in = noise.data() + 1000 * (call % 400);
    if (call % 10 == 9) return DecodeKQDataA(nullptr, 0, out.data(), static_cast<int>(out.size()));
    return DecodeKQDataA(in, 1000, out.data(), static_cast<int>(out.size()));
  };
  // The whole pipeline (interleaver, integration and history) fills in
  // about 150 symbols: 60000 samples with the null calls among them.
  for (int call = 0; call < 60; ++call) block(call);
  ASSERT_GT(Module().session.receiver()->output.capacity, 0) << "no characters yet";
  counter.Reset();
  counter.FailAll();
  for (int call = 60; call < 1000; ++call) block(call);
  EXPECT_EQ(counter.count(), 0) << "allocations after the first blocks";
}

}  // namespace
