// mt63: the MT63 modem on the command line, driving the module through the
// same functions a host program calls.

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "KQ_MT63.h"
#include "tools/channel_command.h"
#include "tools/command_error.h"
#include "tools/demo_command.h"
#include "tools/modem_session.h"
#include "tools/rx_command.h"
#include "tools/tx_command.h"

namespace {

// Ranges the tool accepts for the modem settings. The integration length
// may go below the profile's 32 (the receiver works from 2); the others are
// those a user can sensibly ask for.
constexpr int kLeastIntegration = 2;
constexpr int kMostIntegration = 64;
constexpr double kLeastCorrection = 0.9;
constexpr double kMostCorrection = 1.1;
constexpr int kMostIdleSymbols = 100000;

// Options shared by tx and rx that choose the mode.
struct ModeFlags {
  bool longInterleave = false;
  bool shortInterleave = false;
  CLI::Option* bandwidth = nullptr;
  CLI::Option* correction = nullptr;
};

void AddModeOptions(CLI::App& command, ModemOptions& modem, ModeFlags& flags) {
  flags.bandwidth = command.add_option("-b,--bandwidth", modem.bandwidth.value, "MT63 bandwidth in Hz: 500, 1000 or 2000")
                        ->check(CLI::IsMember({500, 1000, 2000}));
  auto* longOption = command.add_flag("--long", flags.longInterleave, "long interleave (64 symbols)");
  auto* shortOption = command.add_flag("--short", flags.shortInterleave, "short interleave (32 symbols)");
  longOption->excludes(shortOption);
  flags.correction = command.add_option("-c,--correction", modem.correction.value,
                                        "sound-card clock correction: its actual rate / its nominal rate")
                         ->check(CLI::Range(kLeastCorrection, kMostCorrection));
}

void TakeModeFlags(ModemOptions& modem, const ModeFlags& flags) {
  modem.bandwidth.given = flags.bandwidth->count() > 0;
  modem.correction.given = flags.correction->count() > 0;
  if (flags.longInterleave || flags.shortInterleave) {
    modem.interleave.given = true;
    modem.interleave.value = flags.longInterleave ? 1 : 0;
  }
}

int RunSetup() {
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) throw CommandError("setup needs a terminal to show its form on");
  close(terminal);
  ModemSession session;
  const int result = InvokeKQSetup(nullptr);
  std::fprintf(stderr, "mt63 setup: %s\n", result == KQ_SETUP_OK ? "settings saved" : "nothing changed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"MT63 modem: text to audio and audio to text"};
  app.name("mt63");
  app.require_subcommand(1);

  TxOptions tx;
  ModeFlags txFlags;
  CLI::App* txCommand = app.add_subcommand("tx", "send text: MT63 audio as a WAV file or raw samples on standard output");
  AddModeOptions(*txCommand, tx.modem, txFlags);
  txCommand->add_option("-r,--rate", tx.rate, "sample rate of the audio in Hz (default 8000)")
      ->check(CLI::Range(kLowestToolRate, kHighestToolRate));
  txCommand->add_option("--idle", tx.idleSymbols, "idle symbols after the text (default 0)")
      ->check(CLI::Range(0, kMostIdleSymbols));
  auto* txEdge = txCommand->add_option("--lower-edge", tx.lowerEdge.value,
                                       "audio frequency of the lowest carrier in Hz (default 500)");
  txCommand->add_option("-o,--output", tx.output, "16-bit mono WAV file to write (default: raw s16le on standard output)");
  auto* txText = txCommand->add_option("text", tx.text, "the text to send (default, or -, standard input)");

  RxOptions rx;
  ModeFlags rxFlags;
  CLI::App* rxCommand = app.add_subcommand("rx", "decode a sound file, or raw s16le samples on standard input");
  AddModeOptions(*rxCommand, rx.modem, rxFlags);
  auto* rxRate = rxCommand->add_option("-r,--rate", rx.rate, "sample rate of raw input in Hz (default 8000)")
                     ->check(CLI::Range(kLowestToolRate, kHighestToolRate));
  auto* rxIntegration = rxCommand->add_option("--integration", rx.modem.integrationLength.value,
                                              "receiver integration length in symbols")
                            ->check(CLI::Range(kLeastIntegration, kMostIntegration));
  auto* rxSnr = rxCommand->add_option("--snr", rx.modem.snrThreshold.value, "squelch: least signal-to-noise figure")
                    ->check(CLI::Range(0.0, 99.9));
  auto* rxConfidence = rxCommand->add_option("--confidence", rx.modem.confidenceThreshold.value,
                                             "squelch: least confidence, 0 to 1")
                           ->check(CLI::Range(0.0, 1.0));
  auto* rxGain = rxCommand->add_option("--gain", rx.modem.inputGain.value, "input gain")
                     ->check(CLI::Range(0.001, 1000.0));
  rxCommand->add_flag("--no-squelch", rx.noSquelch,
                      "print every character the receiver decodes (no squelch, tail or echo suppression)");
  rxCommand->add_flag("--raw", rx.raw, "keep control characters other than newline, return and tab");
  rxCommand->add_flag("--status", rx.status, "a line per second on standard error: SNR, confidence, offset, sound-card clock, squelch");
  rxCommand->add_flag("--calibrate", rx.calibrate,
                      "measure the sound card's clock from an accurately clocked station's signal and print "
                      "the correction to use (instead of the text)");
  auto* rxEdge = rxCommand->add_option("--lower-edge", rx.lowerEdge.value,
                                       "receive with the lowest carrier at this audio frequency in Hz (default 500)");
  auto* rxSearch = rxCommand->add_flag("--search", rx.search,
                                       "find the signal anywhere in the audio passband (lowest carrier 200 Hz to "
                                       "3000 Hz less the bandwidth) and report its offset");
  rxEdge->excludes(rxSearch);
  auto* rxAuto = rxCommand->add_flag("--auto", rx.autoDetect,
                                     "find the bandwidth, the interleave and the offset from the signal itself "
                                     "(a sound file; --status shows what was found)");
  rxAuto->excludes(rxSearch)->excludes(rxEdge);
  rxCommand->add_option("input", rx.input, "sound file, or - for raw samples on standard input (default)");

  ChannelOptions channel;
  CLI::App* channelCommand = app.add_subcommand("channel", "pass a sound file through a simulated HF channel");
  channelCommand->add_option("input", channel.input, "sound file to read")->required();
  channelCommand->add_option("output", channel.output, "WAV file to write")->required();
  auto* channelSnr = channelCommand->add_option(
      "--snr", channel.channel.snrDb, "white noise: SNR in dB in 2500 Hz, against the mean square of the whole input");
  channelCommand->add_option("--shift", channel.channel.frequencyShiftHz, "frequency shift in Hz");
  channelCommand->add_option("--ppm", channel.channel.clockOffsetPpm,
                             "the receiving sound card's clock runs this many ppm fast");
  auto* fadingPreset = channelCommand->add_option("--fading", channel.fadingPreset,
                                                  "Watterson fading preset: " + FadingPresetNames());
  double delayMs = 0.0;
  auto* delay = channelCommand->add_option("--delay", delayMs, "custom fading: second path's delay in ms")
                    ->check(CLI::Range(0.0, 100.0));
  auto* spread = channelCommand->add_option("--spread", channel.channel.fadingProfile.spreadHz,
                                            "custom fading: frequency spread (2 sigma) in Hz")
                     ->check(CLI::Range(0.001, 100.0));
  delay->needs(spread);
  spread->needs(delay);
  fadingPreset->excludes(delay)->excludes(spread);
  auto* channelSeed = channelCommand->add_option("--seed", channel.channel.seed, "random seed (default: a fresh one)");
  channelCommand->add_flag("--float", channel.floatOutput, "write 32-bit float samples instead of 16-bit");

  DemoOptions demo;
  CLI::App* demoCommand = app.add_subcommand("demo", "send a paragraph through a noisy channel and decode it");
  auto* demoSeed = demoCommand->add_option("--seed", demo.seed, "random seed of the channel (default: a fresh one)");

  CLI::App* setupCommand = app.add_subcommand("setup", "edit the settings in a terminal form");

  // CLI11 reports a mistyped command only as a missing one; name it.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* command : app.get_subcommands({})) known = known || command->check_name(argv[1]);
    if (!known) {
      std::fprintf(stderr, "mt63: unknown command '%s' (tx, rx, channel, demo or setup; see mt63 --help)\n", argv[1]);
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "mt63: %s (see mt63 --help)\n", error.what());
    return kExitUsage;
  }

  const char* command = "mt63";
  try {
    if (txCommand->parsed()) {
      command = "mt63 tx";
      TakeModeFlags(tx.modem, txFlags);
      tx.textGiven = txText->count() > 0 && tx.text != "-";
      tx.lowerEdge.given = txEdge->count() > 0;
      return RunTx(tx);
    }
    if (rxCommand->parsed()) {
      command = "mt63 rx";
      TakeModeFlags(rx.modem, rxFlags);
      rx.rateGiven = rxRate->count() > 0;
      rx.lowerEdge.given = rxEdge->count() > 0;
      rx.modem.integrationLength.given = rxIntegration->count() > 0;
      rx.modem.snrThreshold.given = rxSnr->count() > 0;
      rx.modem.confidenceThreshold.given = rxConfidence->count() > 0;
      rx.modem.inputGain.given = rxGain->count() > 0;
      return RunRx(rx);
    }
    if (channelCommand->parsed()) {
      command = "mt63 channel";
      channel.channel.addNoise = channelSnr->count() > 0;
      channel.customFading = delay->count() > 0;
      channel.channel.fadingProfile.delaySeconds = delayMs * 1e-3;
      channel.seedGiven = channelSeed->count() > 0;
      return RunChannel(channel);
    }
    if (demoCommand->parsed()) {
      command = "mt63 demo";
      demo.seedGiven = demoSeed->count() > 0;
      return RunDemo(demo);
    }
    if (setupCommand->parsed()) {
      command = "mt63 setup";
      return RunSetup();
    }
  } catch (const CommandError& error) {
    std::fprintf(stderr, "%s: %s\n", command, error.what());
    return error.exitCode;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", command, error.what());
    return kExitFailure;
  }
  return kExitUsage;
}
