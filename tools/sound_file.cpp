#include "tools/sound_file.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/command_error.h"

namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string SystemError() { return std::strerror(errno); }

// The temporary file of the writer in progress, removed if the tool is
// interrupted, so that an interrupted write leaves nothing behind.
volatile std::sig_atomic_t interruptInstalled = 0;
char pendingTemporary[4096] = "";

extern "C" void RemovePendingAndExit(int signalNumber) {
  if (pendingTemporary[0] != '\0') unlink(pendingTemporary);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void SetPendingTemporary(const std::string& path) {
  if (!interruptInstalled) {
    std::signal(SIGINT, RemovePendingAndExit);
    std::signal(SIGTERM, RemovePendingAndExit);
    std::signal(SIGHUP, RemovePendingAndExit);
    interruptInstalled = 1;
  }
  std::snprintf(pendingTemporary, sizeof pendingTemporary, "%s", path.c_str());
}

void ClearPendingTemporary() { pendingTemporary[0] = '\0'; }

// Checks what a path names before libsndfile sees it, for a clearer message.
void CheckReadablePath(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    throw CommandError("cannot open " + Quoted(path) + ": " + SystemError());
  }
  if (S_ISDIR(status.st_mode)) throw CommandError(Quoted(path) + " is a directory, not a sound file");
  if (access(path.c_str(), R_OK) != 0) {
    throw CommandError("cannot open " + Quoted(path) + ": " + SystemError());
  }
}

std::int16_t ToPcm16(double x) {
  // A float file can hold NaN, which has no integer value: silence.
  if (std::isnan(x)) return 0;
  double v = std::floor(x * 32768.0 + 0.5);
  if (v > 32767.0) v = 32767.0;
  if (v < -32768.0) v = -32768.0;
  return static_cast<std::int16_t>(v);
}

// A file whose data chunk is shorter than its header says: libsndfile reads
// what is there and notes "should be" against the data size in its log.
bool LooksTruncated(SNDFILE* file) {
  char log[4096] = "";
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; line != nullptr && *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const std::string text = end ? std::string(line, end) : std::string(line);
    if (text.rfind("data", 0) == 0 && text.find("should be") != std::string::npos) return true;
    line = end ? end + 1 : nullptr;
  }
  return false;
}

class SoundFileSource : public SampleSource {
 public:
  SoundFileSource(const std::string& path, SNDFILE* file, const SF_INFO& info)
      : path_(path), file_(file), info_(info), truncated_(LooksTruncated(file)) {}
  ~SoundFileSource() override { sf_close(file_); }

  std::size_t Read(std::int16_t* samples, std::size_t count) override {
    const int channels = info_.channels;
    const bool direct = channels == 1 && (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    if (direct) {
      const sf_count_t got = sf_readf_short(file_, samples, static_cast<sf_count_t>(count));
      CheckRead();
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    frames_.resize(count * static_cast<std::size_t>(channels));
    const sf_count_t got = sf_readf_float(file_, frames_.data(), static_cast<sf_count_t>(count));
    CheckRead();
    for (sf_count_t i = 0; i < got; ++i) {
      double sum = 0.0;
      for (int c = 0; c < channels; ++c) sum += frames_[static_cast<std::size_t>(i * channels + c)];
      samples[i] = ToPcm16(sum / channels);
    }
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  int rate() const override { return info_.samplerate; }
  long long length() const override { return static_cast<long long>(info_.frames); }
  bool truncated() const override { return truncated_; }

 private:
  void CheckRead() {
    if (sf_error(file_) != SF_ERR_NO_ERROR && !LooksTruncated(file_)) {
      throw CommandError("cannot read " + Quoted(path_) + ": " + sf_strerror(file_));
    }
  }

  std::string path_;
  SNDFILE* file_;
  SF_INFO info_;
  bool truncated_;
  std::vector<float> frames_;
};

class RawInputSource : public SampleSource {
 public:
  explicit RawInputSource(int rate) : rate_(rate) {}

  std::size_t Read(std::int16_t* samples, std::size_t count) override {
    bytes_.resize(count * 2);
    std::size_t have = 0;
    // A pipe delivers what it has; keep reading until the block is full or
    // the stream ends, so every block (but the last) is whole.
    while (have < bytes_.size()) {
      const ssize_t got = read(STDIN_FILENO, bytes_.data() + have, bytes_.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw CommandError("cannot read standard input: " + SystemError());
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    const std::size_t n = have / 2;  // an odd last byte is not a sample
    for (std::size_t i = 0; i < n; ++i) {
      samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes_[2 * i]) |
                                             static_cast<std::uint16_t>(bytes_[2 * i + 1]) << 8);
    }
    return n;
  }
  int rate() const override { return rate_; }
  long long length() const override { return -1; }

 private:
  int rate_;
  std::vector<unsigned char> bytes_;
};

SNDFILE* OpenForReading(const std::string& path, SF_INFO* info) {
  CheckReadablePath(path);
  *info = SF_INFO{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
  if (file == nullptr) {
    throw CommandError(Quoted(path) + " is not a sound file that can be read (" +
                       sf_strerror(nullptr) + ")");
  }
  if (info->samplerate < kLowestToolRate || info->samplerate > kHighestToolRate) {
    const int rate = info->samplerate;
    sf_close(file);
    throw CommandError(Quoted(path) + " has a sample rate of " + std::to_string(rate) +
                       " Hz; the tool handles " + std::to_string(kLowestToolRate) + " to " +
                       std::to_string(kHighestToolRate) + " Hz");
  }
  if (info->channels < 1 || info->frames <= 0) {
    sf_close(file);
    throw CommandError(Quoted(path) + " contains no samples");
  }
  return file;
}

}  // namespace

void CheckToolRate(long long rate, const std::string& what) {
  if (rate < kLowestToolRate || rate > kHighestToolRate) {
    throw CommandError(what + " " + std::to_string(rate) + " Hz is out of range (" +
                           std::to_string(kLowestToolRate) + " to " +
                           std::to_string(kHighestToolRate) + " Hz)",
                       kExitUsage);
  }
}

std::unique_ptr<SampleSource> OpenSoundFile(const std::string& path) {
  SF_INFO info;
  SNDFILE* file = OpenForReading(path, &info);
  return std::make_unique<SoundFileSource>(path, file, info);
}

std::unique_ptr<SampleSource> OpenRawInput(int rate) {
  return std::make_unique<RawInputSource>(rate);
}

SoundData ReadSoundFile(const std::string& path) {
  SF_INFO info;
  SNDFILE* file = OpenForReading(path, &info);
  if (LooksTruncated(file)) {
    sf_close(file);
    throw CommandError(Quoted(path) + " is truncated: it holds fewer samples than its header says");
  }
  SoundData data;
  data.rate = info.samplerate;
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
  const bool failed = got != info.frames;
  const std::string reason = sf_strerror(file);
  sf_close(file);
  if (failed) throw CommandError("cannot read " + Quoted(path) + ": " + reason);
  data.samples.resize(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < data.samples.size(); ++i) {
    double sum = 0.0;
    for (int c = 0; c < info.channels; ++c) sum += frames[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
    data.samples[i] = static_cast<float>(sum / info.channels);
  }
  return data;
}

WavWriter::WavWriter(const std::string& path, int rate, Format format) : path_(path) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    throw CommandError("cannot write " + Quoted(path) + ": it is a directory");
  }
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = directory + "." + name + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) throw CommandError("cannot create " + Quoted(path) + ": " + SystemError());
  temporaryPath_ = buffer.data();
  SetPendingTemporary(temporaryPath_);
  // mkstemp makes the file private; the finished file gets the usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);

  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | (format == Format::kPcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (file == nullptr) {
    const std::string reason = sf_strerror(nullptr);
    close(fd);
    Abandon();
    throw CommandError("cannot write " + Quoted(path) + ": " + reason);
  }
  file_ = file;
}

WavWriter::~WavWriter() {
  if (!committed_) Abandon();
}

void WavWriter::Abandon() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
  file_ = nullptr;
  if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
  ClearPendingTemporary();
}

void WavWriter::Write(const std::int16_t* samples, std::size_t count) {
  auto* file = static_cast<SNDFILE*>(file_);
  if (sf_write_short(file, samples, static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count)) {
    const std::string reason = sf_strerror(file);
    Abandon();
    throw CommandError("cannot write " + Quoted(path_) + ": " + reason);
  }
}

void WavWriter::Write(const float* samples, std::size_t count) {
  auto* file = static_cast<SNDFILE*>(file_);
  if (sf_write_float(file, samples, static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count)) {
    const std::string reason = sf_strerror(file);
    Abandon();
    throw CommandError("cannot write " + Quoted(path_) + ": " + reason);
  }
}

void WavWriter::Commit() {
  auto* file = static_cast<SNDFILE*>(file_);
  sf_write_sync(file);
  const int closed = sf_close(file);
  file_ = nullptr;
  if (closed != 0) {
    Abandon();
    throw CommandError("cannot write " + Quoted(path_) + ": " + sf_error_number(closed));
  }
  if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    const std::string reason = SystemError();
    Abandon();
    throw CommandError("cannot write " + Quoted(path_) + ": " + reason);
  }
  temporaryPath_.clear();
  ClearPendingTemporary();
  committed_ = true;
}

void WriteRawSamples(const std::int16_t* samples, std::size_t count) {
  std::vector<unsigned char> bytes(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    const auto u = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<unsigned char>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    throw CommandError("cannot write standard output: " + SystemError());
  }
}
