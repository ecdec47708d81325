// The native counterpart of tests/wine/transmit_session_host.cpp: the same
// transmit session (the `mt63 tx` path) through the exports of the native
// module, against the same theory; and, given the files the Windows host
// wrote under wine, against those.
#include "tests/wine/transmit_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KQ_MT63.h"
#include "module/module_frame.h"
#include "module/module_state.h"
#include "tests/module/loaded_module_test.h"
#include "tests/module/profile_test_support.h"

namespace {

using transmit_session::SessionCase;

struct NativeExports {
  int InitKQMode(double rate) const { return ::InitKQMode(rate); }
  int EncodeKQDataA(std::int16_t* out, int capacity, const char* text, int length) const {
    return ::EncodeKQDataA(out, capacity, text, length);
  }
  int GetKQTwiddle(std::int16_t* out, int capacity) const { return ::GetKQTwiddle(out, capacity); }
  int HasKQData() const { return ::HasKQData(); }
};

// Loads the module against a profile of its own (none: the defaults) and,
// as `mt63 tx -o` does, sets the mode in memory with correction 1.0.
class TransmitSession : public LoadedModuleTest {
 protected:
  static transmit_session::Session Run(const SessionCase& c) {
    ModeSettings& s = Module().settings;
    s.bandwidth = c.bandwidth;
    s.interleave = c.interleave;
    s.correctionFactor = transmit_session::kCorrection;
    return transmit_session::RunSession(NativeExports{}, c);
  }
};

TEST_F(TransmitSession, LengthAndSpectrumAsTheoryHasThem) {
  for (const SessionCase& c : transmit_session::kSessionCases) {
    SCOPED_TRACE(transmit_session::CaseName(c));
    const transmit_session::Session session = Run(c);
    const transmit_session::Spectrum spectrum = transmit_session::Analyse(session.audio, c);
    transmit_session::PrintSummary(c, session, spectrum);
    transmit_session::CheckAgainstTheory(c, session, spectrum,
                                         [](const std::string& what) { ADD_FAILURE() << what; });
  }
}

// The folder with the Windows host's files (the DLL's folder of a Windows
// build after its wine tests ran). The Windows build's test
// transmit_session_native_comparison runs this with it; by hand:
//   KQ_MT63_WINE_SESSIONS=build-win32/bin ctest -R TransmitSession
// The two builds draw other random bits (the C libraries' rand differ), for
// the interleaver's fill and the idle phases, so their samples differ; what
// must agree is the length, to the sample, and the spectrum: the in-band
// level within 0.5 dB and each carrier's band power within 1 dB (a third of
// what a missing or doubled carrier would move it).
TEST_F(TransmitSession, SameLengthAndSpectrumAsTheDllUnderWine) {
  const char* folder = std::getenv("KQ_MT63_WINE_SESSIONS");
  if (folder == nullptr || *folder == '\0')
    GTEST_SKIP() << "KQ_MT63_WINE_SESSIONS names no folder of the Windows host's session files";
  for (const SessionCase& c : transmit_session::kSessionCases) {
    SCOPED_TRACE(transmit_session::CaseName(c));
    std::vector<std::int16_t> wine;
    const std::string path = std::string(folder) + "/" + transmit_session::SessionFileName(c);
    ASSERT_TRUE(transmit_session::ReadRaw(path, &wine)) << path;
    const transmit_session::Session native = Run(c);
    ASSERT_TRUE(native.failure.empty()) << native.failure;
    EXPECT_EQ(native.audio.size(), wine.size());
    const transmit_session::Spectrum a = transmit_session::Analyse(native.audio, c);
    const transmit_session::Spectrum b = transmit_session::Analyse(wine, c);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < native.audio.size() && i < wine.size(); ++i)
      differing += native.audio[i] != wine[i] ? 1 : 0;
    double worstCarrier = 0.0;
    for (int i = 0; i < 64; ++i)
      worstCarrier = std::fmax(worstCarrier, std::fabs(a.carrier[i] - b.carrier[i]));
    std::printf(
        "%-16s native %zu, wine %zu samples (%zu differ); in band %+.3f dB, carriers within %.3f "
        "dB, "
        "margins %.1f/%.1f vs %.1f/%.1f dB\n",
        transmit_session::CaseName(c).c_str(), native.audio.size(), wine.size(), differing,
        a.inBand - b.inBand, worstCarrier, a.inBand - a.worstBelow, a.inBand - a.worstAbove,
        b.inBand - b.worstBelow, b.inBand - b.worstAbove);
    EXPECT_NEAR(a.inBand, b.inBand, 0.5);
    EXPECT_LE(worstCarrier, 1.0);
    EXPECT_GE(b.inBand - b.worstBelow, transmit_session::kStopBandMargin);
    EXPECT_GE(b.inBand - b.worstAbove, transmit_session::kStopBandMargin);
  }
}

}  // namespace
