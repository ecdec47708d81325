// `mt63 rx` on an arbitrary file: the tool's own reading path (any format
// libsndfile knows, mixed to one channel) into its own receive loop through
// the exports. A file the tool refuses ends in CommandError, which the tool
// prints as one line; anything else must not crash or read out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tools/command_error.h"
#include "tools/modem_session.h"
#include "tools/rx_command.h"
#include "tools/sound_file.h"

namespace {
std::string soundPath;
// Files longer than this many samples are cut by the reader below, so that
// one input stays fast; the reading path itself sees the whole header.
constexpr std::size_t kMostSamples = 400000;

// The file's source, cut after kMostSamples.
class CutSource : public SampleSource {
 public:
  explicit CutSource(std::unique_ptr<SampleSource> source) : source_(std::move(source)) {}
  std::size_t Read(std::int16_t* samples, std::size_t count) override {
    if (left_ < count) count = left_;
    const std::size_t n = count == 0 ? 0 : source_->Read(samples, count);
    left_ -= n;
    return n;
  }
  int rate() const override { return source_->rate(); }
  long long length() const override { return source_->length(); }
  bool truncated() const override { return source_->truncated(); }

 private:
  std::unique_ptr<SampleSource> source_;
  std::size_t left_ = kMostSamples;
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KQ_MT63_PROFILE", "/nonexistent/kq_mt63_fuzz/KQ_MT63", 1);
  char folder[] = "/tmp/kq_mt63_sound_fuzz.XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  soundPath = std::string(folder) + "/input.wav";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(soundPath.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  try {
    CutSource source(OpenSoundFile(soundPath));
    ModemSession session;
    // Every text gate in turn: the classic one, the clean one and none.
    session.settings().squelch = static_cast<int>(size % 3);
    session.Start(source.rate());
    DecodeBehaviour behaviour;
    std::size_t characters = 0;
    ReceiveSamples(session, source, behaviour,
                   [&](const char*, std::size_t n) { characters += n; });
  } catch (const CommandError&) {
    // Refused with a message: what the tool does with a file it cannot use.
  }
  std::remove(soundPath.c_str());
  return 0;
}
