#include <gtest/gtest.h>

#include <string>

#include "mt63/mt63_transmitter.h"
#include "tests/reliability/host_session.h"

namespace {

const std::string kMessage = "the module works again";

// Runs `session` once in every mode on one loaded module, with the squelch
// thresholds at 0 so that every decoded character passes and only the modem
// is judged.
template <typename Session>
void InEveryMode(Session session) {
  const ModeChoice modes[] = {{500, 0, 8000.0},  {500, 1, 8000.0},  {1000, 0, 8000.0},
                              {1000, 1, 8000.0}, {2000, 0, 8000.0}, {2000, 1, 8000.0}};
  LoadedModule module;
  ASSERT_TRUE(module.loaded());
  for (const ModeChoice& mode : modes) {
    SCOPED_TRACE(std::to_string(mode.bandwidth) + (mode.interleave ? " Hz long" : " Hz short"));
    ASSERT_TRUE(StartMode(mode));
    Settings().snrThreshold = 0.0f;
    Settings().confidenceThreshold = 0.0f;
    session();
  }
}

// A long session is many transmissions with the same module, each after the
// one before has been flushed and received to its end; every one must decode
// as well as the first. The flush leaves the transmitter's interleaver full
// of code 0, and a transmission started from it lost its first characters
// (the whole 22-character message at 2000 Hz long).
TEST(RepeatedTransmission, EveryTransmissionDecodesLikeTheFirst) {
  InEveryMode([] {
    for (int transmission = 1; transmission <= 3; ++transmission) {
      const std::string text = Receive(Transmit(kMessage), 1000);
      EXPECT_EQ(MessageEdits(kMessage, text), 0)
          << "transmission " << transmission << ": " << Printable(text);
    }
  });
}

// Another station's transmitter may start a transmission from the code 0 its
// last flush left in the interleaver. The receiver then delivers up to D code
// 0 characters just ahead of the message, and a short message comes out only
// while the receiver is released after the audio: that run of code 0 must
// not end the squelch tail as if it were the flush behind the message.
TEST(RepeatedTransmission, AMessageAfterAZeroFilledInterleaverComesOutWhole) {
  InEveryMode([] {
    // A whole flush whose audio is not sent leaves only code 0 in the pipe.
    Mt63Transmitter& transmitter = *Module().session.transmitter();
    for (int i = 0; i < transmitter.depth + transmitter.depth / 2; ++i) transmitter.SendChar(0);
    const std::string text = Receive(Transmit(kMessage), 1000);
    EXPECT_EQ(MessageEdits(kMessage, text), 0) << Printable(text);
  });
}

}  // namespace
