#include <gtest/gtest.h>

#include <string>

#include "mt63/mt63_transmitter.h"
#include "tests/reliability/host_session.h"

namespace {

// A long session is many transmissions with the same module: each after
// the one before has been flushed and received to its end. Every one must
// decode as well as the first, in every mode. Squelch thresholds at 0 let
// every decoded character through, so that only the modem is judged.
//
// The flush leaves the transmitter's interleaver full of the code word of
// character 0. A transmission that started from such an interleaver made the
// synchroniser settle a whole carrier spacing (-4 bins) off and lost its
// first characters (the whole 22-character message at 2000 Hz long).
TEST(RepeatedTransmission, EveryTransmissionDecodesLikeTheFirst) {
  const std::string message = "the module works again";
  const ModeChoice modes[] = {{500, 0, 8000.0},  {500, 1, 8000.0},  {1000, 0, 8000.0},
                              {1000, 1, 8000.0}, {2000, 0, 8000.0}, {2000, 1, 8000.0}};
  LoadedModule module;
  ASSERT_TRUE(module.loaded());
  for (const ModeChoice& mode : modes) {
    SCOPED_TRACE(std::to_string(mode.bandwidth) + (mode.interleave ? " Hz long" : " Hz short"));
    ASSERT_TRUE(StartMode(mode));
    Settings().snrThreshold = 0.0f;
    Settings().confidenceThreshold = 0.0f;
    for (int transmission = 1; transmission <= 3; ++transmission) {
      const std::string text = Receive(Transmit(message), 1000);
      EXPECT_EQ(MessageEdits(message, text), 0) << "transmission " << transmission << ": " << Printable(text);
    }
  }
}

}  // namespace

namespace {

// Another station's transmitter may start a transmission from the code 0 its
// last flush left in the interleaver. The receiver then delivers up to D code
// 0 characters just ahead of the message, and a short message comes out only
// while the receiver is released after the audio: that run of code 0 must
// not end the squelch tail as if it were the flush behind the message.
TEST(RepeatedTransmission, AMessageAfterAZeroFilledInterleaverComesOutWhole) {
  const std::string message = "the module works again";
  const ModeChoice modes[] = {{500, 0, 8000.0},  {500, 1, 8000.0},  {1000, 0, 8000.0},
                              {1000, 1, 8000.0}, {2000, 0, 8000.0}, {2000, 1, 8000.0}};
  LoadedModule module;
  ASSERT_TRUE(module.loaded());
  for (const ModeChoice& mode : modes) {
    SCOPED_TRACE(std::to_string(mode.bandwidth) + (mode.interleave ? " Hz long" : " Hz short"));
    ASSERT_TRUE(StartMode(mode));
    Settings().snrThreshold = 0.0f;
    Settings().confidenceThreshold = 0.0f;
    // A whole flush whose audio is not sent leaves only code 0 in the pipe.
    Mt63Transmitter& transmitter = *Settings().transmitter;
    for (int i = 0; i < transmitter.depth + transmitter.depth / 2; ++i) transmitter.SendChar(0);
    const std::string text = Receive(Transmit(message), 1000);
    EXPECT_EQ(MessageEdits(message, text), 0) << Printable(text);
  }
}

}  // namespace
