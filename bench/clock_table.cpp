// Character error rate and measured clock error against the receiving sound
// card's clock error, with no correction given: a paragraph through the
// channel simulator (clock offset and white noise) into the receiver with
// clock tracking on, and the same with tracking off for comparison. A plain
// program, run as `clock_table [--seed N] [--trials N]`.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mt63/mt63_receiver.h"
#include "mt63/mt63_transmitter.h"
#include "tests/support/message_edits.h"
#include "tools/channel_simulator.h"

namespace {

const char* const kParagraph =
    "MT63 spreads each character over 64 carriers and many symbols, so that a burst of noise or a "
    "deep fade "
    "takes only a small part of every word. A sound card whose clock is off stretches every symbol "
    "and moves "
    "every carrier by its own amount; the receiver measures that from the signal and follows it. ";

// Returns all the audio for the text in one vector, or an empty vector if the transmitter rejects
// the mode. Output is collected after each SendChar, so the samples stay in sending order.
std::vector<float> Transmit(int bandwidth, int longInterleave, const std::string& text) {
  Mt63Transmitter transmitter;
  std::vector<float> audio;
  if (transmitter.Preset(bandwidth, longInterleave) != 0) return audio;
  const auto take = [&]() {
    const FloatBuffer& out = transmitter.output();
    audio.insert(audio.end(), out.data, out.data + out.length);
  };
  for (char c : text) {
    transmitter.SendChar(static_cast<unsigned char>(c));
    take();
  }
  // Zero characters follow the text so that its last characters, still spread over later symbols,
  // are sent in full. The count scales with the transmitter's depth.
  for (int i = 0; i < 3 * transmitter.depth; ++i) {
    transmitter.SendChar(0);
    take();
  }
  // Silence worth 140 symbols of 200 * ratio samples each gives the receiver time to put out the
  // text it still holds; with a ratio of 4 that is 112000 samples.
  audio.insert(audio.end(), static_cast<std::size_t>(transmitter.ratio) * 200 * 140, 0.0f);
  return audio;
}

// The error rate is edits per character sent, and ppm is the receiver's own estimate once all the
// audio is in.
struct Result {
  double errorRate;
  double ppm;
};

// Decodes the audio with a fresh receiver, so nothing carries over between runs. A failed Preset
// counts as total loss, 1.0. The text sent must not be empty, since its length is the divisor.
Result Receive(const std::vector<float>& audio, int bandwidth, int longInterleave, bool tracking,
               const std::string& sent) {
  Mt63Receiver receiver;
  receiver.SetClockTracking(tracking);
  if (receiver.Preset(bandwidth, longInterleave, 32) != 0) return {1.0, 0.0};
  std::string text;
  FloatBuffer block;
  block.EnsureCapacity(800);
  // The last block may be short: 2000 samples go in as 800, 800 and 400.
  for (std::size_t start = 0; start < audio.size(); start += 800) {
    const std::size_t n = std::min<std::size_t>(800, audio.size() - start);
    std::memcpy(block.data, audio.data() + start, n * sizeof(float));
    block.length = static_cast<int>(n);
    receiver.Process(block);
    text.append(reinterpret_cast<const char*>(receiver.output.data),
                static_cast<std::size_t>(receiver.output.length));
  }
  return {static_cast<double>(MessageEdits(sent, text)) / sent.size(), receiver.ClockErrorPpm()};
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long seed = 63;
  int trials = 2;
  // Options are read in pairs, so a final option without a value is ignored and its default stays.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--trials") == 0) trials = std::atoi(argv[i + 1]);
  }
  struct Mode {
    int bandwidth;
    int longInterleave;
    double snrDb;
  };
  const Mode modes[] = {{1000, 0, 0.0}, {500, 0, -6.0}, {2000, 0, 0.0}};
  // 10000 ppm is a clock error of one percent.
  const double ppms[] = {-10000, -7500, -3000, 0, 3000, 7500, 10000};
  std::printf(
      "# Clock error with no correction given\n\nseed %llu, %d receptions per cell; a paragraph "
      "sent twice, the better copy scored (the first goes by while the clock is found); CER "
      "with the clock followed / with tracking off; measured clock error at the end (ppm)\n\n",
      seed, trials);
  std::string paragraph = kParagraph;
  for (const Mode& mode : modes) {
    std::printf(
        "## %d Hz %s, %+.0f dB in 2500 Hz\n\n| clock ppm | CER tracking | CER off | measured ppm "
        "|\n"
        "|---:|---:|---:|---:|\n",
        mode.bandwidth, mode.longInterleave ? "long" : "short", mode.snrDb);
    // Made once per mode, so each row starts from the same clean signal.
    const std::vector<float> clean =
        Transmit(mode.bandwidth, mode.longInterleave, paragraph + paragraph);
    for (double ppm : ppms) {
      double on = 0.0, off = 0.0, measured = 0.0;
      for (int t = 0; t < trials; ++t) {
        ChannelSettings channel;
        channel.clockOffsetPpm = ppm;
        channel.addNoise = true;
        channel.snrDb = mode.snrDb;
        // Trial t uses the same seed in each row: by default 63 and 64.
        channel.seed = seed + static_cast<unsigned long long>(t);
        std::vector<float> audio;
        if (ApplyChannel(clean, channel, &audio) != 0) return 1;
        // Both receivers get the same noisy audio, so the two error rates differ only through
        // tracking.
        const Result tracked = Receive(audio, mode.bandwidth, mode.longInterleave, true, paragraph);
        on += tracked.errorRate;
        measured += tracked.ppm;
        // The trace goes to stderr, which keeps the table on stdout intact.
        if (std::getenv("CLOCK_TABLE_TRACE"))
          std::fprintf(stderr, "seed %llu ppm %+.0f: %+.0f\n",
                       static_cast<unsigned long long>(channel.seed), ppm, tracked.ppm);
        off += Receive(audio, mode.bandwidth, mode.longInterleave, false, paragraph).errorRate;
      }
      std::printf("| %+.0f | %.3f | %.3f | %+.0f |\n", ppm, on / trials, off / trials,
                  measured / trials);
      // Shows each row as soon as it is done, even through a pipe.
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  return 0;
}
