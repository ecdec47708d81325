/*
 * Sends text over a sound device in real time. Run keys the transmitter, then for each modem step
 * collects what standard input holds and encodes either one byte or one idle step, which Place
 * checks and writes to the device. pending_ carries bytes from PumpInput to Run, and inputEnded_
 * tells Run whether an empty queue is a pause or the end. RunTxOnDevice checks the options, then
 * starts the modem and opens keying and device before it calls Run.
 */
#include "tools/live_transmitter.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "KQ_MT63.h"
#include "tools/command_error.h"
#include "tools/mt63_band.h"
#include "tools/sound_file.h"
#include "tools/stop_signal.h"
#include "tools/tx_command.h"

namespace {

constexpr std::size_t kInputPiece = 4096;
// The flush is 48 or 96 steps; far more calls mean the module never ends it.
constexpr int kMostFlushCalls = 1000;
// VOX needs a moment of sound before it opens.
constexpr int kVoxLeadInSymbols = 10;

}  // namespace

LiveTransmitter::LiveTransmitter(ModemSession& session, AudioDevice& device, PttControl& ptt,
                                 const LiveTransmitOptions& options)
    : session_(session), device_(device), ptt_(ptt), options_(options) {}

// Refuses a negative count, and also one equal to capacity, so a block that just fills the buffer
// counts as too large.
void LiveTransmitter::Place(int written, std::size_t capacity) {
  if (written < 0 || static_cast<std::size_t>(written) >= capacity) {
    throw CommandError("the modem produced a transmit block larger than expected");
  }
  device_.Write(buffer_.data(), static_cast<std::size_t>(written));
}

void LiveTransmitter::PumpInput() {
  if (inputEnded_) return;
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  // A timeout of 0 makes poll return at once, so waiting for input never holds up the audio.
  // POLLHUP is accepted so that a closed pipe still reaches read, whose 0 sets inputEnded_.
  while (poll(&ready, 1, 0) > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    char bytes[kInputPiece];
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    // A signal cut the read short: going back lets Run look at StopSignal before the next step.
    if (got < 0 && errno == EINTR) return;
    if (got < 0)
      throw CommandError(std::string("cannot read standard input: ") + std::strerror(errno));
    if (got == 0) {
      inputEnded_ = true;
      return;
    }
    pending_.append(bytes, static_cast<std::size_t>(got));
  }
}

std::size_t LiveTransmitter::Run(const std::string& text, bool readInput) {
  pending_ = text;
  inputEnded_ = !readInput;
  // One step per call: a capacity of at least one step block and less than two.
  const std::size_t capacity = session_.LargestTransmitBlock();
  // One byte's Encode call also fits: one step block and the one sample more the host gives.
  buffer_.assign(capacity + 1, 0);
  std::size_t position = 0;
  std::size_t sent = 0;

  ptt_.Key();
  if (options_.status)
    std::fprintf(stderr, "mt63 tx: transmitter keyed (%s)\n", ptt_.Describe().c_str());
  if (options_.keyDelayMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.keyDelayMs));
  for (int i = 0; i < options_.leadInSymbols && !StopSignal::Requested(); ++i) {
    Place(GetKQTwiddle(buffer_.data(), static_cast<int>(capacity)), capacity);
  }
  while (!StopSignal::Requested()) {
    PumpInput();
    if (position < pending_.size()) {
      // The limit given to the encoder and the one Place checks must stay the same, here one
      // sample above the idle steps' limit.
      Place(EncodeKQDataA(buffer_.data(), static_cast<int>(capacity + 1),
                          pending_.data() + position, 1),
            capacity + 1);
      ++position;
      ++sent;
      // Keep what is still to be sent small without moving it every byte.
      if (position == pending_.size()) pending_.clear(), position = 0;
    } else if (inputEnded_) {
      break;
    } else {
      Place(GetKQTwiddle(buffer_.data(), static_cast<int>(capacity)), capacity);
    }
  }
  for (int calls = 0; HasKQData() == 1 && !StopSignal::Requested(); ++calls) {
    if (calls == kMostFlushCalls) throw CommandError("the modem did not finish its flush");
    Place(GetKQTwiddle(buffer_.data(), static_cast<int>(capacity)), capacity);
  }
  // A stop skips the wait for queued audio. Unkey follows either way, so in a normal end the
  // transmitter stays keyed until the last sample has been played.
  if (StopSignal::Requested()) {
    device_.Release();
  } else {
    device_.Drain();
  }
  ptt_.Unkey();
  if (options_.status) std::fprintf(stderr, "mt63 tx: transmitter released\n");
  return sent;
}

int RunTxOnDevice(const TxOptions& options) {
  if (options.device.empty())
    throw CommandError("--ptt keys a transmitter fed from a sound device: give --device",
                       kExitUsage);
  if (!options.output.empty())
    throw CommandError("give either --device or --output, not both", kExitUsage);
  if (options.textGiven && options.text.empty()) throw CommandError("no text to send", kExitUsage);
  const int rate = options.rateGiven ? options.rate : kDeviceRate;
  CheckToolRate(rate, "sample rate");
  PttControl ptt;
  if (!options.ptt.empty()) ptt.Preset(options.ptt);
  StopSignal::Install();

  ModemSession session;
  session.UseToolCorrectionFallback();
  ApplyModemOptions(options.modem, session.settings());
  session.Start(rate);
  ptt.Open();
  AudioDevice device;
  device.Open(options.device, AudioDevice::Direction::kPlayback, rate);

  LiveTransmitOptions live;
  // A negative value means not given: -1 with VOX becomes 10 symbols, while an explicit 0 stays 0
  // even with VOX.
  live.leadInSymbols = options.leadInSymbols >= 0             ? options.leadInSymbols
                       : ptt.kind() == PttControl::Kind::kVox ? kVoxLeadInSymbols
                                                              : 0;
  live.keyDelayMs = options.keyDelayMs;
  live.status = options.status;
  LiveTransmitter transmitter(session, device, ptt, live);
  const std::size_t sent =
      transmitter.Run(options.textGiven ? options.text : std::string(), !options.textGiven);
  const std::string trouble = device.TroubleReport();
  if (!trouble.empty()) std::fprintf(stderr, "mt63 tx: %s\n", trouble.c_str());
  // Tested before the empty-text check, so a stop ahead of the first byte is not reported as
  // missing text. Signal number 2 gives exit status 130.
  if (StopSignal::Requested()) return 128 + StopSignal::Number();
  if (sent == 0) throw CommandError("no text to send");
  return 0;
}
