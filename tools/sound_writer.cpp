/*
 * Writes mono samples to a sound file whose format follows from the name, the rate and the sample
 * type asked for. The constructor settles the format, checks that the output suits it and opens
 * libsndfile on the descriptor that output_ holds. Write calls then add samples, and a final
 * Commit closes the sound file and passes the result on to output_. Errors after the format is
 * chosen go through Fail, which gives the output up and throws, so a writer that has thrown or
 * been committed takes no more samples.
 */
#include "tools/sound_writer.h"

#include <sndfile.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <initializer_list>

#include "tools/command_error.h"

namespace {

std::string Lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
  // can have in a UTF-8 name.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The extension of the last path component, lower case; empty for none.
std::string Extension(const std::string& path) {
  // Only the part after the last slash counts, so "/a.b/take" has no extension. "Take.WAV" gives
  // "wav", and ".wav" gives none because its dot only marks a hidden file.
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return Lower(name.substr(dot + 1));
}

// Names in common use that libsndfile's own list spells otherwise, or
// where the container alone does not say the codec.
struct NamedFormat {
  const char* extension;
  int format;  // major, with the codec where the name implies one
};
const NamedFormat kNamedFormats[] = {
    {"wav", SF_FORMAT_WAV},
    {"aif", SF_FORMAT_AIFF},
    {"aifc", SF_FORMAT_AIFF},
    {"snd", SF_FORMAT_AU},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    {"pcm", SF_FORMAT_RAW},
};

int MajorForExtension(const std::string& extension) {
  // The table goes first, so its choice holds even where libsndfile lists the same extension. 0
  // means that neither knows it.
  for (const NamedFormat& named : kNamedFormats) {
    if (extension == named.extension) return named.format;
  }
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    // The index goes in through the format field, and the call replaces it with the format's code.
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 &&
        info.extension != nullptr && extension == info.extension) {
      return info.format;
    }
  }
  return 0;
}

bool Writable(int format, int rate) {
  // Opus takes only these rates, which sf_format_check does not know.
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS && rate != 8000 && rate != 12000 &&
      rate != 16000 && rate != 24000 && rate != 48000) {
    return false;
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  return sf_format_check(&info) == SF_TRUE;
}

}  // namespace

int SoundWriter::FormatForName(const std::string& path, int rate, Sample sample) {
  // Standard output gets bare samples, with no header that would have to be completed at the end.
  if (path == "-")
    return SF_FORMAT_RAW | (sample == Sample::kPcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
  const std::string extension = Extension(path);
  const int named = extension.empty() ? SF_FORMAT_WAV : MajorForExtension(extension);
  if (named == 0) {
    throw CommandError("cannot write '" + path + "': '." + extension +
                           "' is not a sound format the tool knows (wav, flac, ogg, aiff, au, caf, "
                           "w64, rf64, raw ...)",
                       kExitUsage);
  }
  // The name already fixes the codec, so `sample` has no say and nothing else is tried: .opus at
  // 44100 Hz goes straight to the error below.
  if ((named & SF_FORMAT_SUBMASK) != 0) {
    if (Writable(named, rate)) return named;
  } else {
    // The sample format asked for, else the first this container takes.
    const int wanted = sample == Sample::kPcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT;
    // For a .flac name and float samples, float is refused and 16-bit PCM, next in line, is taken.
    for (int sub : std::initializer_list<int>{wanted, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT,
                                              SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_PCM_S8,
                                              SF_FORMAT_PCM_U8, SF_FORMAT_VORBIS}) {
      if (Writable(named | sub, rate)) return named | sub;
    }
  }
  throw CommandError("cannot write '" + path + "': the '." + extension +
                         "' format cannot hold mono sound at " + std::to_string(rate) + " Hz",
                     kExitUsage);
}

SoundWriter::SoundWriter(const std::string& path, int rate, Sample sample, long long expectedFrames,
                         long long wavDataLimit)
    : output_(path) {
  format_ = FormatForName(path, rate, sample);
  const int major = format_ & SF_FORMAT_TYPEMASK;
  const int sub = format_ & SF_FORMAT_SUBMASK;
  // Used only to count data against dataLimit_. Float and 32-bit PCM really take 4 bytes;
  // compressed codecs land there too, but their containers are not among those given a limit
  // below.
  bytesPerSample_ = sub == SF_FORMAT_PCM_16                              ? 2
                    : sub == SF_FORMAT_PCM_24                            ? 3
                    : sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 ? 1
                                                                         : 4;
  // Containers whose sizes are 32-bit fields.
  if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF ||
      major == SF_FORMAT_AU) {
    dataLimit_ = wavDataLimit;
  }
  // With a limit of 4,000,000,000 bytes, 1,200,000,000 frames make 4.8 billion bytes as float and
  // switch to RF64, but 2.4 billion as 16-bit and stay WAV. An `expectedFrames` of 0 or less skips
  // the switch, and CheckRoom then stops the file at the limit.
  if (major == SF_FORMAT_WAV && expectedFrames > 0 &&
      expectedFrames * bytesPerSample_ > wavDataLimit) {
    format_ = SF_FORMAT_RF64 | sub;
    dataLimit_ = -1;
    std::fprintf(stderr, "mt63: %s will hold more than a WAV file can (4 GB): writing it as RF64\n",
                 output_.name().c_str());
  }
  // Must come before sf_open_fd, so that a pipe is refused with advice before any header has gone
  // into it. Raw output has no header and may go anywhere.
  if (output_.kind() != OutputFile::Kind::kReplaced &&
      (format_ & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW && lseek(output_.fd(), 0, SEEK_CUR) < 0) {
    // libsndfile goes back to the header at the end, which a pipe cannot do.
    Fail("a " + std::string(major == SF_FORMAT_WAV ? "WAV" : "sound") +
         " file needs an output it can seek in (for raw samples name it -, or give it a name "
         "ending in .raw)");
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format_;
  // SF_FALSE leaves the descriptor to output_: sf_close must not close it, since output_ still has
  // to commit or abandon.
  SNDFILE* file = sf_open_fd(output_.fd(), SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) Fail(sf_strerror(nullptr));
  file_ = file;
}

// Reached with a handle only when Commit was not called. output_ is destroyed after this body, so
// its descriptor is still there for whatever sf_close writes.
SoundWriter::~SoundWriter() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
}

// Never returns; callers rely on that and carry on without a check. The sound file is closed
// before the output is abandoned, as closing may still write. Clearing file_ keeps the destructor
// from closing it twice. `reason` is a string of its own, so text from libsndfile outlives the
// handle.
void SoundWriter::Fail(const std::string& reason) {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
  file_ = nullptr;
  output_.Abandon();
  throw CommandError("cannot write " + output_.name() + ": " + reason);
}

void SoundWriter::CheckRoom(std::size_t count) {
  // Counted before the samples are written, so a block that would pass the limit is not begun.
  // With a limit of 10 bytes and 16-bit samples, a first block of 3 makes 6 and passes, a second
  // makes 12 and fails. A negative limit means none.
  dataBytes_ += static_cast<long long>(count) * bytesPerSample_;
  if (dataLimit_ >= 0 && dataBytes_ > dataLimit_) {
    Fail("it would pass 4 GB, more than this format can hold (name it .rf64 or .w64)");
  }
}

void SoundWriter::Write(const std::int16_t* samples, std::size_t count) {
  CheckRoom(count);
  auto* file = static_cast<SNDFILE*>(file_);
  // A short count, as on a full disk, is a failure; there is no second attempt.
  if (sf_write_short(file, samples, static_cast<sf_count_t>(count)) !=
      static_cast<sf_count_t>(count)) {
    Fail(sf_strerror(file));
  }
}

void SoundWriter::Write(const float* samples, std::size_t count) {
  CheckRoom(count);
  auto* file = static_cast<SNDFILE*>(file_);
  // Samples are 1.0 at full scale; libsndfile converts them when the format holds integers.
  if (sf_write_float(file, samples, static_cast<sf_count_t>(count)) !=
      static_cast<sf_count_t>(count)) {
    Fail(sf_strerror(file));
  }
}

void SoundWriter::Commit() {
  auto* file = static_cast<SNDFILE*>(file_);
  // Cleared before the close, so that neither Fail nor the destructor closes the handle again.
  file_ = nullptr;
  const int closed = sf_close(file);
  // Closing completes the header and can itself fail. Only after it has succeeded may output_
  // commit, or an unfinished file would pass for a whole one. The handle is gone, so the message
  // comes from the error number.
  if (closed != 0) Fail(sf_error_number(closed));
  output_.Commit();
}
