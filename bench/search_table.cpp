// What `mt63 rx --auto` and `mt63 rx --search` find, run as a user runs
// them: messages sent by `mt63 tx` at a lowest carrier drawn at random from
// 200 Hz to 3000 Hz less the bandwidth, through `mt63 channel` (white noise),
// then received with the mode and the offset unknown and, for comparison,
// with both given. Four tables:
//
//   1. --auto at 0 dB, per mode: trials whose mode and offset (within one
//      carrier spacing) were found right, and the character error rate
//      against the one with the mode and the offset given;
//   2. --auto on noise alone: characters printed;
//   3. --search at +6 dB with the mode given, lowest carrier at 200, 350,
//      800, 1200 and 3000 - B Hz: messages decoded whole, and the reported
//      offset's worst error in carrier spacings;
//   4. the speed of --auto and --search on a long recording (a message all
//      through, where the winner soon goes on alone, and noise alone, where
//      every scout runs to the end), at 8000 and at 48000 Hz, as real-time
//      factors (`taskset -c 0,1 search_table` for two cores).
//
//   search_table [--seed N] [--trials N] [--snr DB] [--quick]
//
// Every trial's offset and noise come from the seed and the trial alone.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const kTool = MT63_TOOL_PATH;
constexpr int kBandwidths[] = {500, 1000, 2000};
constexpr double kLowestEdge = 200.0;
constexpr double kHighestFrequency = 3000.0;
const char* const kMessage =
    "CQ CQ de KQ test: the quick brown fox jumps over the lazy dog 0123456789 and the band "
    "is open tonight.";

struct Run {
  int status = -1;
  std::string out;
  std::string err;
  double seconds = 0.0;
};

std::string ReadAll(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Runs the tool with `args` in `dir`, standard output and error to files.
Run Tool(const std::string& dir, const std::vector<std::string>& args) {
  Run run;
  const std::string out = dir + "/out.txt";
  const std::string err = dir + "/err.txt";
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!std::freopen(out.c_str(), "wb", stdout) || !std::freopen(err.c_str(), "wb", stderr))
      _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kTool));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kTool, argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
}

void MustRun(const std::string& dir, const std::vector<std::string>& args) {
  const Run run = Tool(dir, args);
  if (run.status != 0) {
    std::fprintf(stderr, "search_table: mt63 %s failed: %s", args[0].c_str(), run.err.c_str());
    std::exit(1);
  }
}

// Edits (insertions, deletions, substitutions) from `sent` to `got`.
int Edits(const std::string& sent, const std::string& got) {
  std::vector<int> row(got.size() + 1);
  for (std::size_t j = 0; j <= got.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= sent.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= got.size(); ++j) {
      const int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (sent[i - 1] != got[j - 1])});
      diagonal = up;
    }
  }
  return row[got.size()];
}

// The message's edits in what was printed: the best-matching stretch of it,
// so that noise characters before and after the message do not count.
int MessageEdits(const std::string& sent, const std::string& got) {
  if (got.find(sent) != std::string::npos) return 0;
  int best = Edits(sent, got);
  const std::size_t n = sent.size();
  for (std::size_t start = 0; start < got.size(); ++start) {
    const std::size_t length = std::min(got.size() - start, n + n / 4);
    best = std::min(best, Edits(sent, got.substr(start, length)));
  }
  return best;
}

bool Found(const std::string& err, int* bandwidth, std::string* interleave, double* edge) {
  const std::size_t at = err.find("found ");
  if (at == std::string::npos) return false;
  char word[16] = {};
  return std::sscanf(err.c_str() + at, "found %d Hz %15[a-z], lowest carrier at %lf", bandwidth,
                     word, edge) == 3 &&
         (*interleave = word, true);
}

double ReportedEdge(const std::string& err) {
  const std::size_t at = err.find("lowest carrier at ");
  return at == std::string::npos ? std::nan("") : std::atof(err.c_str() + at + 18);
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seed = 63;
  int trials = 20;
  double snr = 0.0;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seed" && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--trials" && i + 1 < argc) {
      trials = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--snr" && i + 1 < argc) {
      snr = std::atof(argv[++i]);
    } else if (a == "--quick") {
      quick = true;
      trials = 3;
    } else {
      std::fprintf(stderr, "usage: search_table [--seed N] [--trials N] [--snr DB] [--quick]\n");
      return 2;
    }
  }
  char pattern[] = "/tmp/search_table.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("search_table: mkdtemp");
    return 1;
  }
  const std::string dir = made;
  std::printf("seed %u, %d trials per mode, %+.1f dB, message of %zu characters\n\n", seed, trials,
              snr, std::string(kMessage).size());

  std::printf("--auto at an unknown offset\n");
  std::printf("%-12s %8s %10s %10s %10s\n", "mode", "found", "CER auto", "CER given", "worst Hz");
  for (const int bandwidth : kBandwidths) {
    for (int interleave = 0; interleave < 2; ++interleave) {
      const std::string mode = std::to_string(bandwidth) + (interleave ? " long" : " short");
      int right = 0;
      long long autoEdits = 0;
      long long givenEdits = 0;
      long long sent = 0;
      double worst = 0.0;
      for (int t = 0; t < trials; ++t) {
        std::mt19937 random(seed * 1000003u +
                            static_cast<unsigned>(bandwidth * 10 + interleave) * 7919u +
                            static_cast<unsigned>(t));
        std::uniform_real_distribution<double> where(kLowestEdge, kHighestFrequency - bandwidth);
        const double edge = std::round(where(random) * 10.0) / 10.0;
        const std::string noiseSeed = std::to_string(random() % 1000000);
        const std::string interleaveFlag = interleave ? "--long" : "--short";
        MustRun(dir, {"tx", "-b", std::to_string(bandwidth), interleaveFlag, "--lower-edge",
                      Number(edge), "-o", "s.wav", kMessage});
        MustRun(dir, {"channel", "s.wav", "n.wav", "--snr", Number(snr), "--seed", noiseSeed});
        const Run found = Tool(dir, {"rx", "--auto", "--status", "n.wav"});
        const Run given = Tool(dir, {"rx", "-b", std::to_string(bandwidth), interleaveFlag,
                                     "--lower-edge", Number(edge), "n.wav"});
        int foundBandwidth = 0;
        std::string foundInterleave;
        double foundEdge = 0.0;
        const bool any = Found(found.err, &foundBandwidth, &foundInterleave, &foundEdge);
        const double spacing = bandwidth / 64.0;
        const bool ok = any && foundBandwidth == bandwidth &&
                        foundInterleave == (interleave ? "long" : "short") &&
                        std::fabs(foundEdge - edge) <= spacing;
        if (any) worst = std::max(worst, std::fabs(foundEdge - edge));
        if (!ok) {
          std::printf("  miss: %s at %.1f Hz, noise seed %s: %s", mode.c_str(), edge,
                      noiseSeed.c_str(), any ? found.err.c_str() : "nothing found\n");
        }
        right += ok ? 1 : 0;
        const std::string text = kMessage;
        autoEdits += MessageEdits(text, found.out);
        givenEdits += MessageEdits(text, given.out);
        sent += static_cast<long long>(text.size());
      }
      std::printf("%-12s %5d/%-3d %9.2f%% %9.2f%% %10.1f\n", mode.c_str(), right, trials,
                  100.0 * autoEdits / sent, 100.0 * givenEdits / sent, worst);
      std::fflush(stdout);
    }
  }

  std::printf("\n--auto on noise alone (30 s each)\n");
  MustRun(dir, {"tx", "-o", "x.wav", "x"});
  long long printed = 0;
  for (int t = 0; t < trials; ++t) {
    // The short message scaled to nothing: 30 s of noise at full level.
    MustRun(dir, {"channel", "x.wav", "q.wav", "--snr", "-60", "--seed",
                  std::to_string(seed * 31u + static_cast<unsigned>(t))});
    const Run noise = Tool(dir, {"rx", "--auto", "q.wav"});
    printed += static_cast<long long>(noise.out.size());
  }
  std::printf("%d recordings, %lld characters printed\n", trials, printed);

  std::printf("\n--search at +6 dB, mode given: decoded whole / worst offset error in spacings\n");
  std::printf("%-12s", "mode");
  const double fixedEdges[] = {200.0, 350.0, 800.0, 1200.0, -1.0};
  for (const double e : fixedEdges) std::printf(" %14s", e < 0 ? "3000-B" : Number(e).c_str());
  std::printf("\n");
  const int searchTrials = quick ? 1 : 3;
  for (const int bandwidth : kBandwidths) {
    for (int interleave = 0; interleave < 2; ++interleave) {
      const std::string interleaveFlag = interleave ? "--long" : "--short";
      std::printf("%-12s", (std::to_string(bandwidth) + (interleave ? " long" : " short")).c_str());
      for (const double fixed : fixedEdges) {
        const double edge = fixed < 0 ? kHighestFrequency - bandwidth : fixed;
        if (edge > kHighestFrequency - bandwidth) {
          std::printf(" %14s", "-");
          continue;
        }
        int whole = 0;
        double worst = 0.0;
        for (int t = 0; t < searchTrials; ++t) {
          MustRun(dir, {"tx", "-b", std::to_string(bandwidth), interleaveFlag, "--lower-edge",
                        Number(edge), "-o", "s.wav", kMessage});
          MustRun(dir, {"channel", "s.wav", "n.wav", "--snr", "6", "--seed",
                        std::to_string(seed + 17u * static_cast<unsigned>(t))});
          const Run search = Tool(
              dir, {"rx", "-b", std::to_string(bandwidth), interleaveFlag, "--search", "n.wav"});
          whole += search.out.find(kMessage) != std::string::npos ? 1 : 0;
          const double reported = ReportedEdge(search.err);
          worst = std::max(
              worst, std::isnan(reported) ? 99.0 : std::fabs(reported - edge) / (bandwidth / 64.0));
        }
        char cell[32];
        std::snprintf(cell, sizeof cell, "%d/%d %5.2f", whole, searchTrials, worst);
        std::printf(" %14s", cell);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }

  std::printf("\nspeed (real-time factor: audio seconds per second of the fastest of 3 runs)\n");
  const int seconds = quick ? 60 : 300;
  // A long message at 1234 Hz in 1000 Hz long (about 10 characters a second).
  std::string longText;
  while (longText.size() < static_cast<std::size_t>(seconds) * 10) longText += kMessage;
  MustRun(dir, {"tx", "-b", "1000", "--long", "--lower-edge", "1234", "-o", "l.wav", longText});
  MustRun(dir, {"channel", "l.wav", "ln.wav", "--snr", "0", "--seed", std::to_string(seed)});
  MustRun(dir, {"channel", "l.wav", "lq.wav", "--snr", "-60", "--seed", std::to_string(seed)});
  // The same at 48000 Hz, as most sound cards deliver it.
  MustRun(dir, {"tx", "-b", "1000", "--long", "--lower-edge", "1234", "-r", "48000", "-o", "h.wav",
                longText});
  MustRun(dir, {"channel", "h.wav", "hn.wav", "--snr", "0", "--seed", std::to_string(seed)});
  MustRun(dir, {"channel", "h.wav", "hq.wav", "--snr", "-60", "--seed", std::to_string(seed)});
  struct Speed {
    const char* what;
    std::vector<std::string> args;
  };
  const Speed speeds[] = {
      {"--auto, message", {"rx", "--auto", "ln.wav"}},
      {"--auto, noise", {"rx", "--auto", "lq.wav"}},
      {"--search, message", {"rx", "-b", "1000", "--long", "--search", "ln.wav"}},
      {"--search, noise", {"rx", "-b", "1000", "--long", "--search", "lq.wav"}},
      {"mode given, message", {"rx", "-b", "1000", "--long", "--lower-edge", "1234", "ln.wav"}},
      {"--auto, message, 48k", {"rx", "--auto", "hn.wav"}},
      {"--auto, noise, 48k", {"rx", "--auto", "hq.wav"}},
      {"--search, noise, 48k", {"rx", "-b", "1000", "--long", "--search", "hq.wav"}},
  };
  // The recording's length from its size: 16-bit mono at 8000 per second
  // (the 48000 Hz one is as long).
  const double audio = static_cast<double>(ReadAll(dir + "/ln.wav").size() - 44) / 16000.0;
  for (const Speed& s : speeds) {
    double best = 1e9;
    for (int r = 0; r < 3; ++r) best = std::min(best, Tool(dir, s.args).seconds);
    std::printf("%-22s %8.1f s audio %8.3f s %8.0fx\n", s.what, audio, best, audio / best);
  }
  std::string remove = "rm -rf '" + dir + "'";
  if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "search_table: left %s\n", made);
  return 0;
}
