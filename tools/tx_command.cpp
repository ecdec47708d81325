#include "tools/tx_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "KQ_MT63.h"
#include "tools/audio_shifter.h"
#include "tools/command_error.h"
#include "tools/live_transmitter.h"
#include "tools/seven_bit_check.h"
#include "tools/sound_file.h"
#include "tools/sound_writer.h"

namespace {

// Text is read from a pipe in pieces of at most this many bytes, each sent
// as soon as it arrives.
constexpr std::size_t kTextPiece = 4096;
// Samples the transmit buffer may hold: a piece of text goes to
// EncodeKQDataA in as many bytes as fit, so memory stays flat whatever the
// text's length (the audio does not depend on how the text is cut).
constexpr std::size_t kMostBufferSamples = 1 << 16;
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
    if (got < 0)
      throw CommandError(std::string("cannot read standard input: ") + std::strerror(errno));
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
    std::snprintf(text, sizeof text,
                  "--lower-edge %g: a %d Hz band must start between %g and %g Hz", edge, bandwidth,
                  kLowestEdge, kHighestFrequency - bandwidth);
    throw CommandError(text, kExitUsage);
  }
}

std::size_t TransmitText(ModemSession& session, const TextPieces& pieces, int idleSymbols,
                         const SampleSink& sink) {
  const std::size_t block = session.LargestTransmitBlock();
  std::vector<std::int16_t> buffer;
  std::string piece;
  std::size_t sent = 0;
  const std::size_t bytesPerCall = std::max<std::size_t>(1, (kMostBufferSamples - 1) / block);
  while (pieces(piece)) {
    for (std::size_t at = 0; at < piece.size(); at += bytesPerCall) {
      const std::size_t bytes = std::min(bytesPerCall, piece.size() - at);
      // The host sizes its buffer for all of its text: one step block per byte.
      const std::size_t capacity = bytes * block + 1;
      buffer.resize(capacity);
      const int written = EncodeKQDataA(buffer.data(), static_cast<int>(capacity),
                                        piece.data() + at, static_cast<int>(bytes));
      Place(buffer, written, capacity, sink);
    }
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
  if (!options.device.empty() || !options.ptt.empty()) return RunTxOnDevice(options);
  const bool toFile = !options.output.empty() && options.output != "-";
  if (!toFile && isatty(STDOUT_FILENO)) {
    throw CommandError("refusing to write raw audio to a terminal: use -o FILE or a pipe",
                       kExitUsage);
  }
  CheckToolRate(options.rate, "sample rate");
  if (options.textGiven && options.text.empty()) throw CommandError("no text to send", kExitUsage);

  if (toFile && !options.textGiven) OutputFile::RefuseInput(options.output, "-");
  ModemSession session;
  session.UseToolCorrectionFallback();
  ApplyModemOptions(options.modem, session.settings());
  // A sound file's rate is exact; raw output goes to a sound card, whose
  // clock error the profile's correction describes.
  if (toFile && !options.modem.correction.given) session.settings().correctionFactor = 1.0;
  session.Start(options.rate);

  // Another audio offset: the modem's band moved from 500 Hz to the edge.
  if (options.lowerEdge.given)
    CheckLowerEdge(options.lowerEdge.value, session.settings().bandwidth);
  AudioShifter shifter(options.rate,
                       options.lowerEdge.given ? options.lowerEdge.value - kModemLowerEdge : 0.0);
  std::vector<std::int16_t> shifted;

  std::unique_ptr<SoundWriter> writer;
  if (toFile) {
    // Text given in full gives the length: the symbols with the flush and the idle ones.
    const long long symbols =
        options.textGiven ? static_cast<long long>(options.text.size()) +
                                (session.settings().interleave != 0 ? 96 : 48) + options.idleSymbols
                          : -1;
    const long long frames =
        symbols < 0 ? -1 : symbols * static_cast<long long>(session.LargestTransmitBlock());
    writer = std::make_unique<SoundWriter>(options.output, options.rate,
                                           SoundWriter::Sample::kPcm16, frames);
  }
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
  SevenBitCheck check;
  const TextPieces pieces = [&](std::string& piece) {
    if (options.textGiven) {
      if (argumentPosition >= options.text.size()) return false;
      piece = options.text.substr(argumentPosition, kTextPiece);
      argumentPosition += piece.size();
    } else if (!ReadStandardInputPiece(piece)) {
      return false;
    }
    check.Add(piece);
    return true;
  };
  if (TransmitText(session, pieces, options.idleSymbols, sink) == 0) {
    throw CommandError("no text to send");
  }
  shifted.clear();
  shifter.Finish(shifted);
  write(shifted.data(), shifted.size());
  if (writer) writer->Commit();
  const std::string beyond = check.Characters();
  if (!beyond.empty()) {
    std::fprintf(stderr,
                 "mt63 tx: warning: MT63 carries 7-bit characters only; these arrive as other "
                 "characters: %s\n",
                 beyond.c_str());
  }
  return 0;
}
