// The transmit session of `mt63 tx` through KQ_MT63.dll under wine: every
// bandwidth and interleave at 8000 and 48000 Hz, each session's audio
// written as raw 16-bit little-endian samples beside the program and checked
// against theory (tests/wine/transmit_session.h; the native counterpart is
// tests/module/transmit_session_test.cpp, which can compare these files).
#include <string>

#include "tests/wine/modem_dll.h"
#include "tests/wine/transmit_session.h"
#include "tests/wine/wine_check.h"

int main() {
  using transmit_session::SessionCase;
  for (const SessionCase& c : transmit_session::kSessionCases) {
    ModemDll dll({c.bandwidth, c.interleave, 10000});  // correction 1.0, as the session wants
    if (!CHECK(dll.ok())) continue;
    const transmit_session::Session session = transmit_session::RunSession(dll, c);
    const std::string file = transmit_session::SessionFileName(c);
    if (!CHECK(transmit_session::WriteRaw(file, session.audio)))
      std::printf("  cannot write %s\n", file.c_str());
    const transmit_session::Spectrum spectrum = transmit_session::Analyse(session.audio, c);
    transmit_session::PrintSummary(c, session, spectrum);
    const int failures = transmit_session::CheckAgainstTheory(
        c, session, spectrum, [](const std::string& what) { std::printf("  %s\n", what.c_str()); });
    CHECK_EQ_INT(failures, 0);
  }
  return wine_check::Finish("transmit_session_host");
}
