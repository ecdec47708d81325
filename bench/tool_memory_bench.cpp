// Resident memory of the mt63 tool on long inputs: `mt63 tx` with 100000
// characters and `mt63 channel` on a long file, each run as a program and
// measured by the peak resident set size the kernel reports for it. The
// tool is to stay flat (under 16 MB) whatever the length.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kCharacters = 100000;

std::string Text(std::size_t length) {
  const std::string pangram = "The quick brown fox jumps over the lazy dog 0123456789. ";
  std::string text;
  while (text.size() < length) text += pangram;
  text.resize(length);
  return text;
}

struct Usage {
  bool ok = false;
  double peakMegabytes = 0.0;
  double seconds = 0.0;
  long long outputBytes = 0;
};

// Runs the tool with `args` in `folder`; its standard output is read and
// counted here, so that raw audio needs no disk.
Usage RunTool(const std::vector<std::string>& args, const std::string& folder) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    dup2(out[1], 1);
    const int null =
        open("/dev/null", O_RDWR);  // the bench's own standard input, not the tool's target
    dup2(null, 0);
    if (chdir(folder.c_str()) != 0) _exit(126);
    setenv("KQ_MT63_PROFILE", "/nonexistent/kq_mt63_bench/KQ_MT63", 1);
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    std::string name = MT63_TOOL_PATH;
    argv.push_back(name.data());
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(MT63_TOOL_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  Usage usage;
  std::vector<char> buffer(1 << 16);
  for (ssize_t n; (n = read(out[0], buffer.data(), buffer.size())) > 0;) usage.outputBytes += n;
  close(out[0]);
  int status = 0;
  rusage resources{};
  wait4(child, &status, 0, &resources);
  usage.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  usage.peakMegabytes = static_cast<double>(resources.ru_maxrss) / 1024.0;
  usage.seconds =
      static_cast<double>(resources.ru_utime.tv_sec + resources.ru_stime.tv_sec) +
      1e-6 * static_cast<double>(resources.ru_utime.tv_usec + resources.ru_stime.tv_usec);
  return usage;
}

std::string MakeFolder() {
  char pattern[] = "/tmp/mt63_memory_bench.XXXXXX";
  const char* made = mkdtemp(pattern);
  return made != nullptr ? made : "";
}

void RemoveFolder(const std::string& folder) {
  const std::string command = "rm -rf '" + folder + "'";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", folder.c_str());
}

void Report(benchmark::State& state, const Usage& usage) {
  if (!usage.ok) state.SkipWithError("the tool failed");
  state.counters["peak_MB"] = usage.peakMegabytes;
  state.counters["output_MB"] = static_cast<double>(usage.outputBytes) / 1e6;
  state.counters["cpu_s"] = usage.seconds;
}

// Arguments: bandwidth, host rate, 1 to write a WAV file (else raw samples to a pipe).
void BM_TxResidentMemory(benchmark::State& state) {
  const std::string folder = MakeFolder();
  const std::string text = Text(kCharacters);
  const bool wav = state.range(2) != 0;
  std::vector<std::string> args = {"tx", "-b", std::to_string(state.range(0)), "-r",
                                   std::to_string(state.range(1))};
  if (wav) args.insert(args.end(), {"-o", "out.wav"});
  args.push_back(text);
  Usage usage;
  for (auto _ : state) usage = RunTool(args, folder);
  if (wav) {
    FILE* file = std::fopen((folder + "/out.wav").c_str(), "rb");
    if (file != nullptr) {
      std::fseek(file, 0, SEEK_END);
      usage.outputBytes = std::ftell(file);
      std::fclose(file);
    }
  }
  Report(state, usage);
  RemoveFolder(folder);
}

// Argument: minutes of a 16-bit tone at 8000 Hz through noise and fading.
void BM_ChannelResidentMemory(benchmark::State& state) {
  const std::string folder = MakeFolder();
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open((folder + "/in.wav").c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    state.SkipWithError("cannot write the input");
    return;
  }
  std::vector<short> second(8000);
  for (std::size_t i = 0; i < second.size(); ++i)
    second[i] = static_cast<short>(8000 * std::sin(0.7 * static_cast<double>(i)));
  for (long long s = 0; s < state.range(0) * 60; ++s) sf_write_short(file, second.data(), 8000);
  sf_close(file);
  Usage usage;
  for (auto _ : state) {
    usage = RunTool(
        {"channel", "in.wav", "out.wav", "--snr", "0", "--fading", "moderate", "--seed", "1"},
        folder);
  }
  Report(state, usage);
  RemoveFolder(folder);
}

}  // namespace

BENCHMARK(BM_TxResidentMemory)
    ->ArgNames({"bandwidth", "rate", "wav"})
    ->Args({2000, 8000, 0})
    ->Args({500, 8000, 0})
    ->Args({2000, 48000, 0})
    ->Args({2000, 8000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ChannelResidentMemory)
    ->ArgName("minutes")
    ->Arg(30)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
