// The buffer sizes the header tells host authors to use are enough, at every
// bandwidth, at the extremes of the clock correction and over the whole range
// of host rates: one symbol never exceeds KQ_SYMBOL_SAMPLES_MAX, a transmit
// buffer of that size per byte sends every byte whole, a twiddle buffer of
// that size gives one whole symbol per call, and count / 32 + 8 characters
// hold all that the receiver delivers from a block.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KQ_MT63.h"
#include "module/module_state.h"
#include "mt63/mt63_receiver.h"
#include "mt63/mt63_transmitter.h"
#include "tests/module/loaded_module_test.h"

namespace {

class HostSizing : public LoadedModuleTest {};

int SymbolAt8000(int bandwidth) { return bandwidth == 500 ? 1600 : bandwidth == 1000 ? 800 : 400; }

// The samples of the last modem step at the host's rate, whole.
int LastStepLength() {
  const Mt63Session& session = Module().session;
  if (session.transmitConversionOn() == 0) return session.transmitter()->output().length;
  return session.transmitConverter().output.length;
}

TEST_F(HostSizing, DocumentedBuffersHoldWholeSymbolsAndEveryCharacter) {
  const int bandwidths[] = {500, 1000, 2000};
  const double corrections[] = {0.9, 1.0, 1.1};
  const double rates[] = {6000.0, 8000.0, 11025.0, 44100.0, 48000.0, 384000.0};
  const std::string text = "The quick brown fox 0123456789";
  const int length = static_cast<int>(text.size());
  ModeSettings& settings = Module().settings;
  for (int bandwidth : bandwidths) {
    for (double correction : corrections) {
      for (double rate : rates) {
        SCOPED_TRACE(std::to_string(bandwidth) + " Hz, correction " + std::to_string(correction) +
                     ", rate " + std::to_string(rate));
        settings.bandwidth = bandwidth;
        settings.correctionFactor = correction;
        ASSERT_EQ(InitKQMode(rate), 1);
        const double symbol = SymbolAt8000(bandwidth) * rate * correction / 8000.0;
        const int most = KQ_SYMBOL_SAMPLES_MAX(SymbolAt8000(bandwidth), rate, correction);

        // The whole text in a buffer of `most` per byte: the same audio as
        // in a buffer with room to spare, so no byte was cut or left out.
        std::vector<int16_t> audio(static_cast<size_t>(2 * most) * length);
        const int unbounded =
            EncodeKQDataA(audio.data(), static_cast<int>(audio.size()), text.data(), length);
        ASSERT_EQ(InitKQMode(rate), 1);
        const int sent = EncodeKQDataA(audio.data(), most * length, text.data(), length);
        EXPECT_EQ(sent, unbounded);
        audio.resize(static_cast<size_t>(sent));

        // Byte by byte with room to spare: no symbol above the bound. Then
        // the flush in buffers of the bound: one whole symbol per call.
        std::vector<int16_t> block(static_cast<size_t>(2 * most));
        for (int i = 0; i < 8; ++i) {
          const int one = EncodeKQDataA(block.data(), 2 * most, "x", 1);
          EXPECT_LE(one, most);
          EXPECT_GE(one, static_cast<int>(symbol) - 2);
        }
        int calls = 0;
        while (HasKQData() == 1 && calls < 200) {
          const int got = GetKQTwiddle(block.data(), most);
          EXPECT_EQ(got, LastStepLength());
          ++calls;
        }
        EXPECT_EQ(HasKQData(), 0);

        // The receiver's characters from a block of any size fit the room
        // the header gives (count / 32 + 8): whole text, small blocks, and
        // the null block of 8000 samples.
        const Mt63Receiver& receiver = *Module().session.receiver();
        char characters[8000 / 32 + 8];
        DecodeKQDataA(audio.data(), sent, nullptr, 0);
        EXPECT_LE(receiver.output.length, sent / 32 + 8);
        for (int start = 0; start + 441 <= sent; start += 441) {
          DecodeKQDataA(audio.data() + start, 441, characters, 441 / 32 + 8);
          EXPECT_LE(receiver.output.length, 441 / 32 + 8);
        }
        DecodeKQDataA(nullptr, 0, characters, 8000 / 32 + 8);
        EXPECT_LE(receiver.output.length, 8000 / 32 + 8);
      }
    }
  }
}

}  // namespace
