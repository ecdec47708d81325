#include "tools/tx_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "KQ_MT63.h"
#include "tools/audio_shifter.h"
#include "tools/command_error.h"
#include "tools/sound_file.h"

namespace {

// Text is read from a pipe in pieces of at most this many bytes, each sent
// as soon as it arrives.
constexpr std::size_t kTextPiece = 4096;
// The flush is 48 or 96 steps; far more calls mean the module never ends it.
constexpr int kMostFlushCalls = 1000;

// One step per GetKQTwiddle call: a capacity of at least one step block and
// less than two (the call starts another step only while the samples placed
// plus the last block's size stay below its capacity).
std::size_t OneStepCapacity(const ModemSession& session) { return session.LargestTransmitBlock(); }

void Place(const std::vector<std::int16_t>& buffer, int written, std::size_t capacity,
           const SampleSink& sink) {
  // A step block that filled the whole capacity may have been cut short.
  if (written < 0 || static_cast<std::size_t>(written) >= capacity) {
    throw CommandError("the modem produced a transmit block larger than expected");
  }
  sink(buffer.data(), static_cast<std::size_t>(written));
}

bool ReadStandardInputPiece(std::string& piece) {
  char bytes[kTextPiece];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CommandError(std::string("cannot read standard input: ") + std::strerror(errno));
    if (got == 0) return false;
    piece.assign(bytes, static_cast<std::size_t>(got));
    return true;
  }
}

// The audio passband the band must stay within.
constexpr double kLowestEdge = 200.0;
constexpr double kHighestFrequency = 3000.0;

}  // namespace

void CheckLowerEdge(double edge, int bandwidth) {
  if (!(edge >= kLowestEdge && edge + bandwidth <= kHighestFrequency)) {
    char text[160];
    std::snprintf(text, sizeof text, "--lower-edge %g: a %d Hz band must start between %g and %g Hz", edge,
                  bandwidth, kLowestEdge, kHighestFrequency - bandwidth);
    throw CommandError(text, kExitUsage);
  }
}

std::size_t TransmitText(ModemSession& session, const TextPieces& pieces, int idleSymbols,
                         const SampleSink& sink) {
  const std::size_t block = session.LargestTransmitBlock();
  std::vector<std::int16_t> buffer;
  std::string piece;
  std::size_t sent = 0;
  while (pieces(piece)) {
    if (piece.empty()) continue;
    // The host sizes its buffer for all of its text: one step block per byte.
    const std::size_t capacity = piece.size() * block + 1;
    buffer.resize(capacity);
    const int written = EncodeKQDataA(buffer.data(), static_cast<int>(capacity), piece.data(),
                                      static_cast<int>(piece.size()));
    Place(buffer, written, capacity, sink);
    sent += piece.size();
  }
  const std::size_t capacity = OneStepCapacity(session);
  buffer.resize(capacity);
  for (int calls = 0; HasKQData() == 1; ++calls) {
    if (calls == kMostFlushCalls) throw CommandError("the modem did not finish its flush");
    Place(buffer, GetKQTwiddle(buffer.data(), static_cast<int>(capacity)), capacity, sink);
  }
  for (int i = 0; i < idleSymbols; ++i) {
    Place(buffer, GetKQTwiddle(buffer.data(), static_cast<int>(capacity)), capacity, sink);
  }
  return sent;
}

int RunTx(const TxOptions& options) {
  const bool toFile = !options.output.empty();
  if (!toFile && isatty(STDOUT_FILENO)) {
    throw CommandError("refusing to write raw audio to a terminal: use -o FILE or a pipe", kExitUsage);
  }
  CheckToolRate(options.rate, "sample rate");
  if (options.textGiven && options.text.empty()) throw CommandError("no text to send", kExitUsage);

  ModemSession session;
  session.UseToolCorrectionFallback();
  ApplyModemOptions(options.modem, session.settings());
  // A sound file's rate is exact; raw output goes to a sound card, whose
  // clock error the profile's correction describes.
  if (toFile && !options.modem.correction.given) session.settings().correctionFactor = 1.0;
  session.Start(options.rate);

  // Another audio offset: the modem's band moved from 500 Hz to the edge.
  if (options.lowerEdge.given) CheckLowerEdge(options.lowerEdge.value, session.settings().bandwidth);
  AudioShifter shifter(options.rate, options.lowerEdge.given ? options.lowerEdge.value - kModemLowerEdge : 0.0);
  std::vector<std::int16_t> shifted;

  std::unique_ptr<WavWriter> writer;
  if (toFile) writer = std::make_unique<WavWriter>(options.output, options.rate);
  const auto write = [&](const std::int16_t* samples, std::size_t count) {
    if (count == 0) return;
    if (writer) {
      writer->Write(samples, count);
    } else {
      WriteRawSamples(samples, count);
    }
  };
  const SampleSink sink = [&](const std::int16_t* samples, std::size_t count) {
    shifted.clear();
    shifter.Process(samples, count, shifted);
    write(shifted.data(), shifted.size());
  };

  std::size_t argumentPosition = 0;
  const TextPieces pieces = [&](std::string& piece) {
    if (options.textGiven) {
      if (argumentPosition >= options.text.size()) return false;
      piece = options.text.substr(argumentPosition, kTextPiece);
      argumentPosition += piece.size();
      return true;
    }
    return ReadStandardInputPiece(piece);
  };
  if (TransmitText(session, pieces, options.idleSymbols, sink) == 0) {
    throw CommandError("no text to send");
  }
  shifted.clear();
  shifter.Finish(shifted);
  write(shifted.data(), shifted.size());
  if (writer) writer->Commit();
  return 0;
}
