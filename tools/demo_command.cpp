/*
 * Runs a complete modem loopback in memory and measures how well the text survives. RunDemo sends
 * a fixed paragraph through one ModemSession, passes the collected audio through ApplyChannel with
 * noise and a frequency shift, and converts the result back to 16-bit samples. MemorySource then
 * feeds those samples to ReceiveSamples on the same session. CharacterErrorRate compares the
 * decoded text with the paragraph for the printed report. The exit status is 0 however many errors
 * are found.
 */
#include "tools/demo_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/channel_command.h"
#include "tools/channel_simulator.h"
#include "tools/command_error.h"
#include "tools/modem_session.h"
#include "tools/rx_command.h"
#include "tools/tx_command.h"

namespace {

constexpr int kDemoRate = 8000;
// At 8000 Hz the noise fills 0 to 4000 Hz, so 0 dB here means a total noise power of 4000 / 2500 =
// 1.6 times the signal power.
constexpr double kDemoSnrDb = 0.0;  // in 2500 Hz
constexpr double kDemoShiftHz = 5.0;
constexpr double kLeadSeconds = 1.0;  // noise before the signal starts

const char kParagraph[] =
    "MT63 spreads each character over 64 tones and about three seconds, so a burst of "
    "static or a deep fade costs a few bits of many characters rather than whole "
    "characters. The receiver needs no tuning to within a few hertz and copies text "
    "that the ear can hardly hear under the noise. 73 and good DX!\n";

class MemorySource : public SampleSource {
 public:
  MemorySource(std::vector<std::int16_t> samples, int rate)
      : samples_(std::move(samples)), rate_(rate) {}
  std::size_t Read(std::int16_t* samples, std::size_t count) override {
    // position_ never passes the size, so the unsigned subtraction cannot wrap; at the end n is 0.
    const std::size_t n = std::min(count, samples_.size() - position_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_), n, samples);
    position_ += n;
    return n;
  }
  int rate() const override { return rate_; }
  long long length() const override { return static_cast<long long>(samples_.size()); }

 private:
  std::vector<std::int16_t> samples_;
  std::size_t position_ = 0;
  int rate_;
};

std::string Visible(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

}  // namespace

// Edit distance divided by the sent length, so it can exceed 1 when much extra text is received.
// Sending "ab" and receiving "b" takes one deletion: 1 / 2 = 0.5.
double CharacterErrorRate(const std::string& sent, const std::string& received) {
  if (sent.empty()) return received.empty() ? 0.0 : 1.0;
  std::vector<std::size_t> row(received.size() + 1);
  for (std::size_t j = 0; j <= received.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= sent.size(); ++i) {
    // One row serves the whole table: row[j] still holds the previous sent character's value until
    // it is overwritten, and diagonal saves the old row[j - 1], which is already replaced.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= received.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min(
          {row[j] + 1, row[j - 1] + 1, diagonal + (sent[i - 1] == received[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return static_cast<double>(row[received.size()]) / static_cast<double>(sent.size());
}

int RunDemo(const DemoOptions& options) {
  ModemSession session;
  // A sound file's rate is exact: no clock correction in the demo.
  session.settings().correctionFactor = 1.0;
  session.Start(kDemoRate);

  const std::string sent = kParagraph;
  std::vector<float> audio(static_cast<std::size_t>(kLeadSeconds * kDemoRate), 0.0f);
  const std::size_t signalStart = audio.size();
  bool pending = true;
  TransmitText(
      session,
      [&](std::string& piece) {
        // Hands over the whole paragraph once; the next call returns false to end the text.
        if (!pending) return false;
        pending = false;
        piece = sent;
        return true;
      },
      0,
      [&](const std::int16_t* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) audio.push_back(samples[i] / 32768.0f);
      });

  ChannelSettings channel;
  channel.sampleRate = kDemoRate;
  channel.addNoise = true;
  channel.snrDb = kDemoSnrDb;
  // The SNR refers to the transmitted signal, not to the silence before it.
  const std::vector<float> signal(audio.begin() + static_cast<std::ptrdiff_t>(signalStart),
                                  audio.end());
  // Left at 0, ApplyChannel would average in the leading zeros and add too little noise.
  channel.signalPower = MeanSquare(signal);
  channel.frequencyShiftHz = kDemoShiftHz;
  // The seed is printed below, so a run with a fresh one can be repeated.
  channel.seed = options.seedGiven ? options.seed : FreshSeed();
  std::vector<float> received;
  if (ApplyChannel(audio, channel, &received) != 0)
    throw CommandError("the demo channel could not be set up");
  std::vector<std::int16_t> pcm(received.size());
  for (std::size_t i = 0; i < received.size(); ++i) {
    const double v = std::floor(received[i] * 32768.0 + 0.5);
    // Noise can exceed full scale, so the clamp must precede the cast: 1.0 scales to 32768, which
    // does not fit, and becomes 32767.
    pcm[i] = static_cast<std::int16_t>(std::clamp(v, -32767.0, 32767.0));
  }

  MemorySource source(std::move(pcm), kDemoRate);
  std::string decoded;
  ReceiveSamples(session, source, DecodeBehaviour{},
                 [&](const char* text, std::size_t length) { decoded.append(text, length); });

  const ModeSettings& s = session.settings();
  std::printf(
      "MT63 %d Hz, %s interleave, %d Hz sample rate; channel: white noise at %.1f dB SNR in 2500 "
      "Hz, "
      "%+.1f Hz frequency offset (seed %llu)\n",
      s.bandwidth, s.interleave != 0 ? "long" : "short", kDemoRate, kDemoSnrDb, kDemoShiftHz,
      static_cast<unsigned long long>(channel.seed));
  std::printf("sent:     %s\n", Visible(sent).c_str());
  std::printf("received: %s\n", Visible(decoded).c_str());
  std::printf("character error rate: %.2f %% (%zu characters sent, %zu received)\n",
              100.0 * CharacterErrorRate(sent, decoded), sent.size(), decoded.size());
  return 0;
}
