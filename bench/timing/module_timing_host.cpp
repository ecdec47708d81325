// Times the module as a host runs it, through its exports only: one source
// built natively (loading libKQ_MT63.so) and for Windows (loading
// KQ_MT63.dll, run under wine), so that the two modules are measured the same
// way in the same run (scripts/dll-vs-native.sh).
//
//   module_timing_host MODULE BANDWIDTH INTERLEAVE RATE [REPETITIONS]
//
// Sets the mode in the module's profile, loads the module, transmits a text
// with its flush at RATE in one-symbol calls (as a host asks for audio) and
// receives that audio in 20 ms blocks. Prints one line: the real-time factor
// of each direction (seconds of audio per second of wall time, best of the
// repetitions) and how much of the text came back.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32
#define TIMING_CALL __stdcall
#else
#define TIMING_CALL
#endif

using InitFunction = int(TIMING_CALL*)(double);
using EncodeFunction = int(TIMING_CALL*)(std::int16_t*, int, const char*, int);
using DecodeFunction = int(TIMING_CALL*)(const std::int16_t*, int, char*, int);
using TwiddleFunction = int(TIMING_CALL*)(std::int16_t*, int);
using HasDataFunction = int(TIMING_CALL*)();

constexpr char kText[] =
    "The quick brown fox jumps over the lazy dog 0123456789. CQ CQ de timing host, pse k. ";
constexpr int kTextRepeats = 3;
constexpr int kDefaultRepetitions = 5;

struct Exports {
  InitFunction init = nullptr;
  EncodeFunction encode = nullptr;
  DecodeFunction decode = nullptr;
  TwiddleFunction twiddle = nullptr;
  HasDataFunction hasData = nullptr;
};

// The profile the module reads at load: its own file of the Windows profile
// functions, or the file KQ_MT63_PROFILE names for the native module.
// The native profile's temporary file, removed once the module has read it.
std::string profilePath;

bool WriteProfile(int bandwidth, int interleave) {
  const std::string b = std::to_string(bandwidth), i = std::to_string(interleave);
#ifdef _WIN32
  const char* name = "KQ_MT63";
  const bool written = WritePrivateProfileStringA("Setup", "Bandwidth", b.c_str(), name) != 0 &&
                       WritePrivateProfileStringA("Setup", "Interleave", i.c_str(), name) != 0;
  // Out of the profile functions' cache onto the disk, where the module reads it.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, name);
  return written;
#else
  char path[] = "/tmp/kq_mt63_timing.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  profilePath = path;
  const std::string text = "[Setup]\nBandwidth=" + b + "\nInterleave=" + i + "\n";
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  setenv("KQ_MT63_PROFILE", path, 1);
  return written;
#endif
}

template <typename Function>
Function Resolve(void* module, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(module), name)));
#else
  return reinterpret_cast<Function>(dlsym(module, name));
#endif
}

bool Load(const char* path, Exports* exports) {
#ifdef _WIN32
  void* module = LoadLibraryA(path);
#else
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
  if (module == nullptr) return false;
  exports->init = Resolve<InitFunction>(module, "InitKQMode");
  exports->encode = Resolve<EncodeFunction>(module, "EncodeKQDataA");
  exports->decode = Resolve<DecodeFunction>(module, "DecodeKQDataA");
  exports->twiddle = Resolve<TwiddleFunction>(module, "GetKQTwiddle");
  exports->hasData = Resolve<HasDataFunction>(module, "HasKQData");
  return exports->init != nullptr && exports->encode != nullptr && exports->decode != nullptr &&
         exports->twiddle != nullptr && exports->hasData != nullptr;
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The transmission, one character per EncodeKQDataA call into a buffer of
// two symbols, then the flush.
std::vector<std::int16_t> Transmit(const Exports& m, const std::string& text, int symbolRoom) {
  std::vector<std::int16_t> audio;
  std::vector<std::int16_t> block(static_cast<std::size_t>(symbolRoom));
  for (char c : text) {
    const int n = m.encode(block.data(), symbolRoom, &c, 1);
    audio.insert(audio.end(), block.begin(), block.begin() + n);
  }
  while (m.hasData() != 0) {
    const int n = m.twiddle(block.data(), symbolRoom);
    audio.insert(audio.end(), block.begin(), block.begin() + n);
  }
  return audio;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: module_timing_host MODULE BANDWIDTH INTERLEAVE RATE [REPETITIONS]\n");
    return 2;
  }
  const int bandwidth = std::atoi(argv[2]);
  const int interleave = std::atoi(argv[3]);
  const double rate = std::atof(argv[4]);
  const int repetitions = argc > 5 ? std::atoi(argv[5]) : kDefaultRepetitions;
  if ((bandwidth != 500 && bandwidth != 1000 && bandwidth != 2000) ||
      (interleave != 0 && interleave != 1) || !(rate >= 8000.0 && rate <= 384000.0) ||
      repetitions < 1) {
    std::fprintf(stderr, "module_timing_host: bad bandwidth, interleave, rate or repetitions\n");
    return 2;
  }
  Exports m;
  const bool loaded = WriteProfile(bandwidth, interleave) && Load(argv[1], &m);
#ifndef _WIN32
  if (!profilePath.empty()) unlink(profilePath.c_str());
#endif
  if (!loaded) {
    std::fprintf(stderr, "module_timing_host: cannot load %s with its profile\n", argv[1]);
    return 1;
  }
  std::string text;
  for (int i = 0; i < kTextRepeats; ++i) text += kText;
  // A symbol at the rate with the default correction, and room to spare.
  const int symbolRoom = 2 * static_cast<int>(rate * 1.01 * 200.0 / bandwidth) + 16;
  const int block = static_cast<int>(rate / 50.0);

  double bestTransmit = 1e30, bestReceive = 1e30;
  std::vector<std::int16_t> audio;
  std::string received;
  for (int r = 0; r < repetitions; ++r) {
    if (m.init(rate) != 1) {
      std::fprintf(stderr, "module_timing_host: InitKQMode(%g) failed\n", rate);
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    audio = Transmit(m, text, symbolRoom);
    const double transmit = Seconds(start);
    if (transmit < bestTransmit) bestTransmit = transmit;

    if (m.init(rate) != 1) return 1;
    std::vector<char> out(4096);
    received.clear();
    start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < audio.size(); at += static_cast<std::size_t>(block)) {
      const int n = static_cast<int>(
          audio.size() - at < static_cast<std::size_t>(block) ? audio.size() - at : block);
      const int got = m.decode(audio.data() + at, n, out.data(), static_cast<int>(out.size()));
      received.append(out.data(), static_cast<std::size_t>(got > 0 ? got : 0));
    }
    const double receive = Seconds(start);
    if (receive < bestReceive) bestReceive = receive;
  }
  // Characters of the text found in order in what came back (the squelch
  // tail stays inside the module without null-input calls).
  std::size_t matched = 0;
  for (char c : received) {
    if (matched < text.size() && c == text[matched]) ++matched;
  }
  const double audioSeconds = static_cast<double>(audio.size()) / rate;
  std::printf(
      "bandwidth %d interleave %d rate %.0f audio %.1f s transmit %.0fx receive %.0fx "
      "text %zu/%zu\n",
      bandwidth, interleave, rate, audioSeconds, audioSeconds / bestTransmit,
      audioSeconds / bestReceive, matched, text.size());
  return 0;
}
