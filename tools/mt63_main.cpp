// mt63: the MT63 modem on the command line, driving the module through the
// same functions a host program calls.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KQ_MT63.h"
#include "kq_mt63_version.h"
#include "mt63/mt63_text_gate.h"
#include "tools/channel_command.h"
#include "tools/command_error.h"
#include "tools/demo_command.h"
#include "tools/modem_session.h"
#include "tools/option_check.h"
#include "tools/rx_command.h"
#include "tools/setup_command.h"
#include "tools/station_command.h"
#include "tools/tx_command.h"
#include "tools/waterfall_command.h"

namespace {

// Ranges the tool accepts for the modem settings. The integration length
// may go below the profile's 32 (the receiver works from 2); the others are
// those a user can sensibly ask for.
constexpr int kLeastIntegration = 2;
constexpr int kMostIntegration = 64;
// Bounds for actual over nominal rate: a nominal 8000 may really be anything from 7200 to 8800.
constexpr double kLeastCorrection = 0.9;
constexpr double kMostCorrection = 1.1;
// Limits both the lead-in and the idle tail. At 500 Hz bandwidth a symbol lasts 0.2 s, so the
// limit is 20000 seconds; at 2000 Hz it is 5000.
constexpr int kMostIdleSymbols = 100000;

// Options shared by tx and rx that choose the mode.
struct ModeFlags {
  // Two flags instead of one, so that giving neither can be told from asking for short: with both
  // false the profile's interleave stays.
  bool longInterleave = false;
  bool shortInterleave = false;
  // Kept so that TakeModeFlags can ask after the parse whether the option was used. The App owns
  // the options, so these pointers are valid only while it lives.
  CLI::Option* bandwidth = nullptr;
  CLI::Option* correction = nullptr;
};

// Binds the options to the value fields by reference, so modem and flags must outlive the parse.
// The given marks are not set here: a command that uses these options has to call TakeModeFlags
// afterwards.
void AddModeOptions(CLI::App& command, ModemOptions& modem, ModeFlags& flags) {
  flags.bandwidth = command
                        .add_option("-b,--bandwidth", modem.bandwidth.value,
                                    "MT63 bandwidth in Hz: 500, 1000 or 2000")
                        ->check(OneOf({"500", "1000", "2000"}));
  auto* longOption =
      command.add_flag("--long", flags.longInterleave, "long interleave (64 symbols)");
  auto* shortOption =
      command.add_flag("--short", flags.shortInterleave, "short interleave (32 symbols)");
  // Giving both is a parse error, which lets TakeModeFlags look at the long flag alone to choose
  // the value.
  longOption->excludes(shortOption);
  flags.correction =
      command
          .add_option("-c,--correction", modem.correction.value,
                      "sound-card clock correction: its actual rate / its nominal rate")
          ->check(NumberIn(kLeastCorrection, kMostCorrection));
}

// Call it after the parse, as the counts are 0 before. A setting left without its given mark is
// skipped by ApplyModemOptions, so the module's own value stays in force.
void TakeModeFlags(ModemOptions& modem, const ModeFlags& flags) {
  modem.bandwidth.given = flags.bandwidth->count() > 0;
  modem.correction.given = flags.correction->count() > 0;
  if (flags.longInterleave || flags.shortInterleave) {
    modem.interleave.given = true;
    modem.interleave.value = flags.longInterleave ? 1 : 0;
  }
}

// --channel for commands that read sound files.
void AddChannelOption(CLI::App& command, ChannelChoice& choice) {
  // The callback runs during the parse and writes through the captured reference, so choice must
  // still exist then. The check refuses other names first, which leaves only mix for the last
  // branch.
  command
      .add_option_function<std::string>(
          "--channel",
          [&choice](const std::string& name) {
            choice = name == "left"    ? ChannelChoice::kLeft
                     : name == "right" ? ChannelChoice::kRight
                                       : ChannelChoice::kMix;
          },
          "which channel of a file with several: left, right or mix (their mean, the default)")
      ->check(OneOf({"left", "right", "mix"}));
}

// The words CQ and de become "CQ de". Spaces inside one quoted argument are kept, while those
// between arguments were already removed by the shell. No words give an empty text.
std::string JoinWords(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : " ") + words[i];
  return text;
}

}  // namespace

// Declares all commands and options, parses once, then runs the command that was named and returns
// its result as the exit status. The option structures are locals that the parser fills by
// reference, so each must be declared before its options and live until the command has run.
int main(int argc, char** argv) {
  // The transmitter's fill and idle symbols come from rand(). Libraries the
  // tool links (sound, rig control, drawing) may draw from it as they load:
  // starting from the C library's own first seed keeps the audio for a text
  // the same whatever was loaded before main.
  std::srand(1);
  CLI::App app{"MT63 modem: text to audio and audio to text"};
  app.name("mt63");
  // Exactly one command is needed; without one the parse fails, so the dispatch below can count on
  // one being parsed.
  app.require_subcommand(1);
  app.set_version_flag("--version", "mt63 " KQ_MT63_VERSION, "print the version and exit");

  TxOptions tx;
  ModeFlags txFlags;
  CLI::App* txCommand = app.add_subcommand("tx",
                                           "send text: MT63 audio as a WAV file, raw samples on "
                                           "standard output, or live on a sound device");
  AddModeOptions(*txCommand, tx.modem, txFlags);
  // The pointer is kept because the default depends on where the audio goes: with no rate given,
  // RunTxOnDevice uses 48000 whatever value tx.rate holds.
  auto* txRate =
      txCommand
          ->add_option("-r,--rate", tx.rate,
                       "sample rate of the audio in Hz (default 8000, 48000 on a device)")
          ->check(NumberIn(kLowestToolRate, kHighestToolRate, true));
  // Which options go together is not declared to the parser. RunTxOnDevice itself refuses --ptt
  // without a device, and a device together with --output, both as usage errors.
  txCommand->add_option("-d,--device", tx.device,
                        "play live on this sound device (see mt63 devices)");
  txCommand->add_option("--ptt", tx.ptt,
                        "key the transmitter: rigctld[:HOST:PORT], serial:DEVICE:rts|dtr or vox");
  // The check keeps negative numbers out, because RunTxOnDevice reads a negative lead-in as not
  // given and then picks 10 or 0 by the kind of keying.
  txCommand
      ->add_option("--lead-in", tx.leadInSymbols,
                   "idle symbols after keying, before the text (default 10 with vox, else 0)")
      ->check(NumberIn(0, kMostIdleSymbols, true));
  txCommand
      ->add_option("--key-delay", tx.keyDelayMs, "milliseconds of silence after keying (default 0)")
      ->check(NumberIn(0, 5000, true));
  txCommand->add_flag("--status", tx.status, "keying and device trouble on standard error");
  txCommand->add_option("--idle", tx.idleSymbols, "idle symbols after the text (default 0)")
      ->check(NumberIn(0, kMostIdleSymbols, true));
  auto* txEdge = txCommand->add_option("--lower-edge", tx.lowerEdge.value,
                                       "audio frequency of the lowest carrier in Hz (default 500)");
  txCommand->add_option("-o,--output", tx.output,
                        "sound file to write, its format from its extension (default WAV); - or "
                        "none: raw s16le on standard output");
  std::vector<std::string> txWords;
  // A vector takes all the remaining words, so the text needs no quotes; JoinWords puts it
  // together after the parse.
  auto* txText = txCommand->add_option(
      "text", txWords,
      "the text to send, its words joined by spaces (default, or -, standard input)");

  RxOptions rx;
  ModeFlags rxFlags;
  CLI::App* rxCommand = app.add_subcommand(
      "rx", "decode a sound file, raw s16le samples on standard input, or a sound device");
  AddModeOptions(*rxCommand, rx.modem, rxFlags);
  auto* rxRate =
      rxCommand->add_option("-r,--rate", rx.rate, "sample rate of raw input in Hz (default 8000)")
          ->check(NumberIn(kLowestToolRate, kHighestToolRate, true));
  // This option and the squelch and gain options below write straight into the value fields. Their
  // pointers are kept to set the given marks later, since a value alone does not show whether the
  // user typed it.
  auto* rxIntegration = rxCommand
                            ->add_option("--integration", rx.modem.integrationLength.value,
                                         "receiver integration length in symbols")
                            ->check(NumberIn(kLeastIntegration, kMostIntegration, true));
  auto* rxSnr = rxCommand
                    ->add_option("--snr", rx.modem.snrThreshold.value,
                                 "squelch: least signal-to-noise figure")
                    ->check(NumberIn(0.0, 99.9));
  auto* rxConfidence = rxCommand
                           ->add_option("--confidence", rx.modem.confidenceThreshold.value,
                                        "squelch: least confidence, 0 to 1")
                           ->check(NumberIn(0.0, 1.0));
  auto* rxGain = rxCommand->add_option("--gain", rx.modem.inputGain.value, "input gain")
                     ->check(NumberIn(0.001, 1000.0));
  // Stays empty when --squelch is not used, and the dispatch takes that as leaving the setting
  // alone.
  std::string squelchName;
  auto* rxSquelch =
      rxCommand
          ->add_option("--squelch", squelchName,
                       "text gate: clean (the default), classic (the module's first gate) or off")
          ->check(OneOf({"classic", "clean", "off"}));
  bool noSquelch = false;
  // Excluding --squelch means the dispatch can overwrite squelchName with off and never lose a
  // choice the user made.
  rxCommand
      ->add_flag("--no-squelch", noSquelch,
                 "print every character the receiver decodes (no squelch, tail or echo "
                 "suppression): --squelch off")
      ->excludes(rxSquelch);
  std::string rxDetector;
  auto* rxDetectorOption =
      rxCommand
          ->add_option("--detector", rxDetector,
                       "chip detector: classic (one symbol difference) or iterative (default)")
          ->check(OneOf({"classic", "iterative"}));
  rxCommand->add_flag("--raw", rx.raw,
                      "keep control characters other than newline, return and tab");
  rxCommand->add_flag(
      "--status", rx.status,
      "a line per second on standard error: SNR, confidence, offset, sound-card clock, squelch");
  rxCommand->add_option("-d,--device", rx.device,
                        "listen on this capture device (see mt63 devices) until Ctrl-C");
  // 0 passes the check, and DeviceSource treats it as no limit. The upper bound of 1e7 seconds is
  // about 115 days.
  rxCommand->add_option("--seconds", rx.seconds, "on a device: stop after this many seconds")
      ->check(NumberIn(0.0, 1e7));
  rxCommand->add_option("--log", rx.log,
                        "append each received message, with its UTC time, mode, SNR and offset");
  rxCommand->add_option("--waterfall", rx.waterfall,
                        "draw the spectrum of what was decoded into this PNG file");
  rxCommand->add_flag(
      "--calibrate", rx.calibrate,
      "measure the sound card's clock from an accurately clocked station's signal and print "
      "the correction to use (instead of the text)");
  auto* rxEdge = rxCommand->add_option(
      "--lower-edge", rx.lowerEdge.value,
      "receive with the lowest carrier at this audio frequency in Hz (default 500)");
  auto* rxSearch = rxCommand->add_flag(
      "--search", rx.search,
      "find the signal anywhere in the audio passband (lowest carrier 200 Hz to "
      "3000 Hz less the bandwidth) and report its offset");
  // The lowest carrier is either given, searched for or found along with the mode. The exclusions
  // here and after --auto allow just one of these at a time.
  rxEdge->excludes(rxSearch);
  auto* rxAuto = rxCommand->add_flag(
      "--auto", rx.autoDetect,
      "find the bandwidth, the interleave and the offset from the signal itself "
      "(a sound file, a pipe or a device; --status shows what was found)");
  rxAuto->excludes(rxSearch)->excludes(rxEdge);
  rxCommand->add_option(
      "input", rx.input,
      "sound file, or - for standard input (default): a sound file or raw s16le samples");
  AddChannelOption(*rxCommand, rx.channel);

  ChannelOptions channel;
  CLI::App* channelCommand =
      app.add_subcommand("channel", "pass a sound file through a simulated HF channel");
  channelCommand->add_option("input", channel.input, "sound file to read, or - for standard input")
      ->required();
  channelCommand
      ->add_option("output", channel.output,
                   "sound file to write, its format from its extension (default WAV); - for raw "
                   "s16le on standard output")
      ->required();
  auto* channelRate = channelCommand
                          ->add_option("-r,--rate", channel.rawRate,
                                       "sample rate of raw input in Hz (default 8000)")
                          ->check(NumberIn(kLowestToolRate, kHighestToolRate, true));
  AddChannelOption(*channelCommand, channel.channelChoice);
  // Noise is added only when this option is used. 0 dB is a valid request, so the count has to
  // decide and not the value.
  auto* channelSnr =
      channelCommand
          ->add_option(
              "--snr", channel.channel.snrDb,
              "white noise: SNR in dB in 2500 Hz, against the mean square of the whole input")
          ->check(NumberIn(-100.0, 100.0));
  // Half the highest sample rate, either way, is the widest shift that can make sense, as sampled
  // audio holds no frequency beyond half its rate.
  channelCommand->add_option("--shift", channel.channel.frequencyShiftHz, "frequency shift in Hz")
      ->check(NumberIn(-kHighestToolRate / 2.0, kHighestToolRate / 2.0));
  // The bounds stay just under 10 percent: 99999 ppm is a factor of 1.099999 or 0.900001, and 100
  // ppm is 1.0001.
  channelCommand
      ->add_option("--ppm", channel.channel.clockOffsetPpm,
                   "the receiving sound card's clock runs this many ppm fast")
      ->check(NumberIn(-99999.0, 99999.0));
  auto* fadingPreset = channelCommand->add_option(
      "--fading", channel.fadingPreset, "Watterson fading preset: " + FadingPresetNames());
  // Held apart from the fading profile because the user gives milliseconds while the profile takes
  // seconds; the dispatch converts it.
  double delayMs = 0.0;
  auto* delay =
      channelCommand->add_option("--delay", delayMs, "custom fading: second path's delay in ms")
          ->check(NumberIn(0.0, 100.0));
  auto* spread = channelCommand
                     ->add_option("--spread", channel.channel.fadingProfile.spreadHz,
                                  "custom fading: frequency spread (2 sigma) in Hz")
                     ->check(NumberIn(0.001, 100.0));
  // Custom fading needs both numbers, so one without the other is a parse error. The dispatch can
  // therefore test --delay alone to know that both are there.
  delay->needs(spread);
  spread->needs(delay);
  // A preset sets its own delay and spread, so it cannot be combined with either custom value.
  fadingPreset->excludes(delay)->excludes(spread);
  auto* channelSeed = channelCommand->add_option("--seed", channel.channel.seed,
                                                 "random seed (default: a fresh one)");
  channelCommand->add_flag("--float", channel.floatOutput,
                           "write 32-bit float samples instead of 16-bit");

  DemoOptions demo;
  CLI::App* demoCommand =
      app.add_subcommand("demo", "send a paragraph through a noisy channel and decode it");
  auto* demoSeed = demoCommand->add_option("--seed", demo.seed,
                                           "random seed of the channel (default: a fresh one)");

  CLI::App* setupCommand = app.add_subcommand("setup", "edit the settings in a terminal form");

  CLI::App* configCommand = app.add_subcommand(
      "config", "print the settings and their file; config set KEY VALUE changes one");
  std::string configKey, configValue;
  // Not required by its parent, so a bare config is valid and shows the settings. Once set is
  // named, key and value must both follow.
  CLI::App* configSet = configCommand->add_subcommand("set", "change one setting in the profile");
  configSet
      ->add_option(
          "key", configKey,
          "bandwidth, interleave, integration, correction, snr, confidence, gain or filter")
      ->required();
  configSet->add_option("value", configValue, "the new value")->required();

  StationOptions station;
  ModeFlags stationFlags;
  CLI::App* stationCommand =
      app.add_subcommand("station", "listen and print what comes; each typed line is sent, keyed");
  AddModeOptions(*stationCommand, station.modem, stationFlags);
  stationCommand->add_option("-d,--device", station.device,
                             "sound device to listen on and send through (see mt63 devices)");
  stationCommand->add_option("--capture", station.capture, "listen on this device instead");
  stationCommand->add_option("--playback", station.playback, "send through this device instead");
  auto* stationRate =
      stationCommand
          ->add_option("-r,--rate", station.rate, "sample rate of the devices (default 48000)")
          ->check(NumberIn(kLowestToolRate, kHighestToolRate, true));
  stationCommand->add_option(
      "--ptt", station.ptt,
      "key the transmitter: rigctld[:HOST:PORT], serial:DEVICE:rts|dtr or vox");
  stationCommand
      ->add_option("--lead-in", station.leadInSymbols,
                   "idle symbols after keying (default 10 with vox, else 0)")
      ->check(NumberIn(0, kMostIdleSymbols, true));
  stationCommand
      ->add_option("--key-delay", station.keyDelayMs,
                   "milliseconds of silence after keying (default 0)")
      ->check(NumberIn(0, 5000, true));
  stationCommand->add_option(
      "--log", station.log,
      "append each received message, with its UTC time, mode, SNR and offset");

  CLI::App* devicesCommand =
      app.add_subcommand("devices", "list the capture and playback sound devices");

  WaterfallOptions waterfall;
  CLI::App* waterfallCommand =
      app.add_subcommand("waterfall", "draw a recording's spectrum over time as a PNG picture");
  waterfallCommand->add_option("input", waterfall.input, "sound file to read")->required();
  waterfallCommand->add_option("-o,--output", waterfall.output, "PNG file to write")->required();
  // No count is kept for this option, so RunWaterfall has only the value itself to tell whether a
  // band was asked for.
  waterfallCommand
      ->add_option("-b,--bandwidth", waterfall.bandwidth,
                   "mark this MT63 band (default: the one found)")
      ->check(CLI::IsMember({500, 1000, 2000}));

  // CLI11 reports a mistyped command only as a missing one; name it.
  if (argc > 1 && argv[1][0] != '-') {
    // Passing an empty filter returns all declared commands, while a call without arguments would
    // return only parsed ones, none so far. The loop must come after the last add_subcommand, or a
    // later command would be refused as unknown. A first argument that starts with a dash skips
    // this, so --help and --version reach the parser.
    bool known = false;
    for (const CLI::App* command : app.get_subcommands({}))
      known = known || command->check_name(argv[1]);
    if (!known) {
      std::fprintf(stderr,
                   "mt63: unknown command '%s' (tx, rx, station, channel, demo, setup, config, "
                   "devices or waterfall; see mt63 --help)\n",
                   argv[1]);
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    // CLI11 reports help and version requests as exceptions derived from ParseError, so these
    // handlers must stand before the general one. Otherwise asking for help would end as a usage
    // error. exit prints the text and returns 0.
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    // Unknown names have already been turned away, so a first argument without a dash is a real
    // command and can head the message, as in "mt63 rx".
    const std::string command =
        argc > 1 && argv[1][0] != '-' ? std::string("mt63 ") + argv[1] : "mt63";
    std::fprintf(stderr, "%s: %s\n", command.c_str(), PlainParseError(error, command).c_str());
    return kExitUsage;
  }

  // Each branch below puts its full name here before it runs, so that the handlers at the end can
  // say which command failed.
  const char* command = "mt63";
  try {
    if (txCommand->parsed()) {
      command = "mt63 tx";
      TakeModeFlags(tx.modem, txFlags);
      tx.text = JoinWords(txWords);
      // Only a text that is exactly "-" means standard input; "- x" is sent as it stands. An empty
      // quoted argument still counts as given, and RunTxOnDevice then refuses it instead of
      // waiting for input.
      tx.textGiven = txText->count() > 0 && tx.text != "-";
      tx.rateGiven = txRate->count() > 0;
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
      // Must come before the two lines that read squelchName, so that --no-squelch is marked as
      // given and maps to kOff.
      if (noSquelch) squelchName = "off";
      rx.modem.squelch.given = !squelchName.empty();
      // With no name given this yields kClean, but ApplyModemOptions does not copy it because the
      // given mark is false.
      rx.modem.squelch.value = squelchName == "classic" ? Mt63TextGate::kClassic
                               : squelchName == "off"   ? Mt63TextGate::kOff
                                                        : Mt63TextGate::kClean;
      rx.modem.detector.given = rxDetectorOption->count() > 0;
      // An unused option leaves the string empty and gives 1 here, again without effect while
      // given is false.
      rx.modem.detector.value = rxDetector == "classic" ? 0 : 1;
      return RunRx(rx);
    }
    if (channelCommand->parsed()) {
      command = "mt63 channel";
      channel.channel.addNoise = channelSnr->count() > 0;
      channel.customFading = delay->count() > 0;
      // A delay of 2 ms becomes 0.002 seconds. Without --delay it is 0, and customFading is false.
      channel.channel.fadingProfile.delaySeconds = delayMs * 1e-3;
      channel.seedGiven = channelSeed->count() > 0;
      channel.rateGiven = channelRate->count() > 0;
      return RunChannel(channel);
    }
    if (demoCommand->parsed()) {
      command = "mt63 demo";
      // Taken from the count because 0 is also the field's default: --seed 0 asks for a repeatable
      // run, no option for a fresh seed.
      demo.seedGiven = demoSeed->count() > 0;
      return RunDemo(demo);
    }
    if (stationCommand->parsed()) {
      command = "mt63 station";
      TakeModeFlags(station.modem, stationFlags);
      station.rateGiven = stationRate->count() > 0;
      return RunStation(station);
    }
    if (devicesCommand->parsed()) {
      command = "mt63 devices";
      return RunDevices();
    }
    if (waterfallCommand->parsed()) {
      command = "mt63 waterfall";
      return RunWaterfall(waterfall);
    }
    if (setupCommand->parsed()) {
      command = "mt63 setup";
      return RunSetup();
    }
    if (configCommand->parsed()) {
      command = "mt63 config";
      // The nested command is tested first, since config itself is parsed in both cases.
      if (configSet->parsed()) return RunConfigSet(configKey, configValue);
      return RunConfigShow();
    }
  } catch (const CommandError& error) {
    // The pointer to --help is added only where the command line was at fault; it would not help
    // with a failed device or file.
    if (error.exitCode == kExitUsage) {
      std::fprintf(stderr, "%s: %s (see %s --help)\n", command, error.what(), command);
    } else {
      std::fprintf(stderr, "%s: %s\n", command, error.what());
    }
    return error.exitCode;
  } catch (const std::exception& error) {
    // Other exceptions end here as an ordinary failure with the same prefix, where leaving main
    // uncaught would terminate the program.
    std::fprintf(stderr, "%s: %s\n", command, error.what());
    return kExitFailure;
  }
  // Reached only if no branch matched, which the required command rules out as long as each
  // declared command has a branch above.
  return kExitUsage;
}
