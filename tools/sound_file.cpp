/*
 * Turns sound files and standard input into one mono stream of samples, and writes raw samples to
 * standard output. Paths are checked, opened through libsndfile and vetted before a
 * SoundFileSource takes over the handle; headerless input is read straight from the descriptor by
 * RawInputSource. Standard input is told apart by its first four bytes, which are then given back
 * by seeking, by a feeding thread or as a prefix of the raw samples. Sources keep a read position,
 * and a file source also gathers the power figures behind mixLossDb as it reads.
 */
#include "tools/sound_file.h"

#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tools/command_error.h"

namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Reads errno as it is now, so it belongs right after the call that failed, before another one can
// overwrite it.
std::string SystemError() { return std::strerror(errno); }

// Checks what a path names before libsndfile sees it, for a clearer message.
void CheckReadablePath(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    throw CommandError("cannot open " + Quoted(path) + ": " + SystemError());
  }
  if (S_ISDIR(status.st_mode))
    throw CommandError(Quoted(path) + " is a directory, not a sound file");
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
  // Starts out empty, so that a log that was not filled in reads as no lines and the answer is
  // false.
  char log[4096] = "";
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; line != nullptr && *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const std::string text = end ? std::string(line, end) : std::string(line);
    // Both parts must be on one line, as in "data : 1000 (should be 800)"; a "should be" about
    // another chunk does not count.
    if (text.rfind("data", 0) == 0 && text.find("should be") != std::string::npos) return true;
    line = end ? end + 1 : nullptr;
  }
  return false;
}

class SoundFileSource : public SampleSource {
 public:
  // Takes over the open handle, which the destructor closes. A mono file is set to kMix whatever
  // was asked for, so Pick never reaches for a second channel and the mean of one channel is the
  // sample itself.
  SoundFileSource(const std::string& name, SNDFILE* file, const SF_INFO& info,
                  ChannelChoice channel)
      : name_(name),
        file_(file),
        info_(info),
        truncated_(LooksTruncated(file)),
        channel_(info.channels == 1 ? ChannelChoice::kMix : channel) {}
  ~SoundFileSource() override { sf_close(file_); }

  std::size_t Read(std::int16_t* samples, std::size_t count) override {
    // Mono 16-bit files skip the trip through float: the samples arrive exactly as stored, with no
    // rounding or clamping. Anything else goes through ReadFrames and Pick.
    const bool direct =
        info_.channels == 1 && (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    if (direct) {
      const sf_count_t got = sf_readf_short(file_, samples, static_cast<sf_count_t>(count));
      CheckRead();
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    const std::size_t got = ReadFrames(count);
    for (std::size_t i = 0; i < got; ++i) samples[i] = ToPcm16(Pick(i));
    return got;
  }
  std::size_t ReadFloat(float* samples, std::size_t count) override {
    const std::size_t got = ReadFrames(count);
    for (std::size_t i = 0; i < got; ++i) samples[i] = static_cast<float>(Pick(i));
    return got;
  }
  bool Rewind() override {
    // The power sums restart only when the seek worked; otherwise a second pass would count the
    // same frames twice in mixLossDb.
    if (sf_seek(file_, 0, SEEK_SET) != 0) return false;
    mixPower_ = 0.0;
    channelPower_ = 0.0;
    return true;
  }
  // Compares the mean square of the channels with that of their mix. Left 0.5 and right 0 give a
  // mix of 0.25, so 0.125 / 0.0625 = 2, about 3 dB. Equal channels give 0 dB. Left 0.5 and right
  // -0.5 cancel to a mix of 0, which has no logarithm and reads 999. Silence, mono and a single
  // chosen channel leave channelPower_ at 0 and read 0.
  double mixLossDb() const override {
    if (channelPower_ <= 0.0) return 0.0;
    if (mixPower_ <= 0.0) return 999.0;
    return 10.0 * std::log10(channelPower_ / mixPower_);
  }
  int rate() const override { return info_.samplerate; }
  long long length() const override { return static_cast<long long>(info_.frames); }
  bool truncated() const override { return truncated_; }

 private:
  std::size_t ReadFrames(std::size_t count) {
    // `count` is in frames and the buffer in single values: 1000 frames of stereo need 2000
    // floats. The count returned is in frames again.
    frames_.resize(count * static_cast<std::size_t>(info_.channels));
    const sf_count_t got = sf_readf_float(file_, frames_.data(), static_cast<sf_count_t>(count));
    CheckRead();
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  // Frame i of those just read as one sample.
  double Pick(std::size_t i) {
    // Also adds to the power sums when it mixes several channels, so each frame read must be
    // picked exactly once; picking one twice would weigh it double in mixLossDb.
    const int channels = info_.channels;
    const float* frame = &frames_[i * static_cast<std::size_t>(channels)];
    if (channel_ == ChannelChoice::kLeft) return frame[0];
    if (channel_ == ChannelChoice::kRight) return frame[1];
    double sum = 0.0;
    double power = 0.0;
    for (int c = 0; c < channels; ++c) {
      sum += frame[c];
      power += static_cast<double>(frame[c]) * frame[c];
    }
    // The mean rather than the sum, so that channels within full scale cannot mix to something
    // beyond it.
    const double mix = sum / channels;
    if (channels > 1) {
      mixPower_ += mix * mix;
      channelPower_ += power / channels;
    }
    return mix;
  }
  void CheckRead() {
    // An error in a file whose data chunk is cut short is let pass: the caller gets the samples
    // that are there and learns of the rest from truncated(). Other errors throw.
    if (sf_error(file_) != SF_ERR_NO_ERROR && !LooksTruncated(file_)) {
      throw CommandError("cannot read " + name_ + ": " + sf_strerror(file_));
    }
  }

  std::string name_;  // for messages, quoted
  SNDFILE* file_;
  SF_INFO info_;
  bool truncated_;
  ChannelChoice channel_;
  std::vector<float> frames_;
  double mixPower_ = 0.0;      // sums over the frames read of the mix's square
  double channelPower_ = 0.0;  // and of the channels' mean square
};

class RawInputSource : public SampleSource {
 public:
  // `prefix` holds bytes already taken from standard input; they are the start of the first
  // samples and must not get lost.
  RawInputSource(int rate, std::string prefix) : rate_(rate), prefix_(std::move(prefix)) {}

  std::size_t Read(std::int16_t* samples, std::size_t count) override {
    bytes_.resize(count * 2);
    // The bytes read to look for a header come first.
    std::size_t have = std::min(prefix_.size(), bytes_.size());
    std::copy_n(prefix_.begin(), have, bytes_.begin());
    // What did not fit stays for the next call: with a `count` of 1 a four-byte prefix serves two
    // calls.
    prefix_.erase(0, have);
    // A pipe delivers what it has; keep reading until the block is full or
    // the stream ends, so every block (but the last) is whole.
    while (have < bytes_.size()) {
      const ssize_t got = read(STDIN_FILENO, bytes_.data() + have, bytes_.size() - have);
      // A signal that interrupts the wait is not an error; the same read is tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw CommandError("cannot read standard input: " + SystemError());
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    const std::size_t n = have / 2;  // an odd last byte is not a sample
    for (std::size_t i = 0; i < n; ++i) {
      // Low byte first, whatever the byte order of the host: 0x34 0x12 becomes 0x1234, and 0xFF
      // 0xFF becomes -1.
      samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes_[2 * i]) |
                                             static_cast<std::uint16_t>(bytes_[2 * i + 1]) << 8);
    }
    return n;
  }
  int rate() const override { return rate_; }
  long long length() const override { return -1; }
  bool raw() const override { return true; }

 private:
  int rate_;
  std::string prefix_;
  std::vector<unsigned char> bytes_;
};

// Refuses what the tool cannot use in a file libsndfile opened.
void CheckOpened(const std::string& name, SNDFILE* file, const SF_INFO& info,
                 ChannelChoice channel) {
  std::string problem;
  if (info.samplerate < kLowestToolRate || info.samplerate > kHighestToolRate) {
    problem = name + " has a sample rate of " + std::to_string(info.samplerate) +
              " Hz; the tool handles " + std::to_string(kLowestToolRate) + " to " +
              std::to_string(kHighestToolRate) + " Hz";
  } else if (info.channels < 1 || info.frames <= 0) {
    problem = name + " contains no samples";
  } else if (channel == ChannelChoice::kRight && info.channels < 2) {
    problem = name + " has one channel: --channel right needs two";
  }
  // From here on the file is refused. No source owns the handle yet, so it is closed here, and
  // callers need not clean up when this throws.
  if (problem.empty()) return;
  sf_close(file);
  throw CommandError(problem);
}

SNDFILE* OpenForReading(const std::string& path, SF_INFO* info,
                        ChannelChoice channel = ChannelChoice::kMix) {
  // Done first because it can name the plain causes, such as a missing file or a directory. The
  // handle returned at the end is the caller's to close.
  CheckReadablePath(path);
  *info = SF_INFO{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
  if (file == nullptr) {
    // Without a handle, sf_strerror(nullptr) is the way to the reason the last open failed.
    throw CommandError(Quoted(path) + " is not a sound file that can be read (" +
                       sf_strerror(nullptr) + ")");
  }
  CheckOpened(Quoted(path), file, *info, channel);
  return file;
}

// The first bytes of the sound files libsndfile reads from a stream.
bool StartsWithSoundHeader(const std::string& bytes) {
  static const char* const kMagic[] = {"RIFF", "RIFX", "RF64", "BW64", "FORM",
                                       "fLaC", "OggS", ".snd", "riff", "caff"};
  for (const char* magic : kMagic) {
    // Input shorter than four bytes matches nothing, so an empty stream counts as raw samples and
    // simply ends.
    if (bytes.compare(0, 4, magic) == 0) return true;
  }
  return false;
}

// Reads up to `count` bytes of standard input, fewer only at its end.
std::string ReadStandardInput(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t have = 0;
  while (have < count) {
    // Uses read() on the descriptor and not stdio, which could buffer more than was asked for;
    // RawInputSource and the feeding thread go on from the same descriptor and would miss those
    // bytes.
    const ssize_t got = read(STDIN_FILENO, &bytes[have], count - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CommandError("cannot read standard input: " + SystemError());
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

// A pipe cannot give back the bytes read to find its header: a thread
// feeds them, then the rest of standard input, into a socket that libsndfile
// reads like the pipe itself. A socket, so that the thread's write to a
// reader that has gone fails instead of raising SIGPIPE.
int FeedStandardInput(std::string prefix) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw CommandError("cannot read standard input: " + SystemError());
  }
  const int writeEnd = ends[1];
  // The thread has its own copy of the prefix and owns the write end. It is detached because it
  // can sit in read() for as long as the pipe stays open, and waiting for it would hold up the
  // tool. It ends when the input ends or when the reader has closed its end and a send fails.
  std::thread([writeEnd, prefix = std::move(prefix)]() {
    const auto sendAll = [writeEnd](const char* data, std::size_t size) {
      while (size > 0) {
        // send() may take only part of the data, hence the loop that moves on by what was sent.
        const ssize_t sent = send(writeEnd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
      }
      return true;
    };
    char block[1 << 16];
    bool open = sendAll(prefix.data(), prefix.size());
    while (open) {
      const ssize_t got = read(STDIN_FILENO, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      open = sendAll(block, static_cast<std::size_t>(got));
    }
    // Closing the write end is what the reader sees as the end of the file.
    close(writeEnd);
  }).detach();
  return ends[0];
}

std::unique_ptr<SampleSource> OpenStandardInput(int rawRate, ChannelChoice channel) {
  const std::string name = "standard input";
  // Noted before the four bytes are read, because a redirected file need not stand at its
  // beginning. On a pipe this is -1, which later selects the feed.
  const off_t start = lseek(STDIN_FILENO, 0, SEEK_CUR);
  const std::string prefix = ReadStandardInput(4);
  // Raw samples need no way back, even from a file: the four bytes go along as the prefix and
  // become the first two samples.
  if (!StartsWithSoundHeader(prefix)) return std::make_unique<RawInputSource>(rawRate, prefix);
  // A file on standard input goes back to its start; a pipe needs the feed.
  const bool seekable = start >= 0 && lseek(STDIN_FILENO, start, SEEK_SET) == start;
  const int fd = seekable ? STDIN_FILENO : FeedStandardInput(prefix);
  SF_INFO info{};
  // The last argument says who closes the descriptor. Standard input stays open after sf_close;
  // the socket is closed with the sound file, which lets the feeding thread's next send fail and
  // the thread end.
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, seekable ? SF_FALSE : SF_TRUE);
  if (file == nullptr) {
    if (!seekable) close(fd);
    throw CommandError(name + " starts like a sound file but cannot be read (" +
                       sf_strerror(nullptr) + ")");
  }
  CheckOpened(name, file, info, channel);
  return std::make_unique<SoundFileSource>(name, file, info, channel);
}

}  // namespace

// Wrong rates here are errors of usage and exit as such, unlike a file with an unsuitable rate.
// `what` opens the message: 5000 with "--rate" reads "--rate 5000 Hz is out of range (6000 to
// 384000 Hz)". The wide type lets a huge number be refused before it is narrowed to int.
void CheckToolRate(long long rate, const std::string& what) {
  if (rate < kLowestToolRate || rate > kHighestToolRate) {
    throw CommandError(what + " " + std::to_string(rate) + " Hz is out of range (" +
                           std::to_string(kLowestToolRate) + " to " +
                           std::to_string(kHighestToolRate) + " Hz)",
                       kExitUsage);
  }
}

// For sources that only deliver 16 bits, such as raw input: 16384 becomes 0.5 and -32768 becomes
// -1.0. SoundFileSource overrides it, so that float files keep their precision and their peaks
// beyond full scale.
std::size_t SampleSource::ReadFloat(float* samples, std::size_t count) {
  std::vector<std::int16_t> block(count);
  const std::size_t got = Read(block.data(), count);
  for (std::size_t i = 0; i < got; ++i) samples[i] = static_cast<float>(block[i] / 32768.0);
  return got;
}

std::unique_ptr<SampleSource> OpenSoundFile(const std::string& path, ChannelChoice channel) {
  SF_INFO info;
  SNDFILE* file = OpenForReading(path, &info, channel);
  return std::make_unique<SoundFileSource>(Quoted(path), file, info, channel);
}

std::unique_ptr<SampleSource> OpenRawInput(int rate) {
  // With an empty prefix and no look at the first bytes, a sound file's header would be taken for
  // samples here; OpenSoundInput is the one that tells them apart.
  return std::make_unique<RawInputSource>(rate, std::string());
}

std::unique_ptr<SampleSource> OpenSoundInput(const std::string& path, int rawRate,
                                             ChannelChoice channel) {
  if (path == "-") return OpenStandardInput(rawRate, channel);
  return OpenSoundFile(path, channel);
}

SoundData ReadSoundFile(const std::string& path) {
  SF_INFO info;
  SNDFILE* file = OpenForReading(path, &info);
  // Stricter than SoundFileSource, which plays what is there and only reports it: a caller of this
  // function gets the whole file or an exception.
  if (LooksTruncated(file)) {
    sf_close(file);
    throw CommandError(Quoted(path) + " is truncated: it holds fewer samples than its header says");
  }
  SoundData data;
  data.rate = info.samplerate;
  std::vector<float> frames(static_cast<std::size_t>(info.frames) *
                            static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
  const bool failed = got != info.frames;
  // Copied before sf_close, after which the handle can no longer be asked.
  const std::string reason = sf_strerror(file);
  sf_close(file);
  if (failed) throw CommandError("cannot read " + Quoted(path) + ": " + reason);
  data.samples.resize(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < data.samples.size(); ++i) {
    // The mean of the channels, as in Pick, but without the power sums: 0.5 and 0.25 give 0.375.
    double sum = 0.0;
    for (int c = 0; c < info.channels; ++c)
      sum += frames[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
    data.samples[i] = static_cast<float>(sum / info.channels);
  }
  return data;
}

void WriteRawSamples(const std::int16_t* samples, std::size_t count) {
  std::vector<unsigned char> bytes(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // Goes through the unsigned type so that the bytes come out low first on any host: -2 is
    // 0xFFFE and is written as FE FF.
    const auto u = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<unsigned char>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    throw CommandError("cannot write standard output: " + SystemError());
  }
}
