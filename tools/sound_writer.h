#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/output_file.h"

// A mono sound output through OutputFile, in the format its name's
// extension asks for (no extension: WAV; "-": raw samples on standard
// output). A WAV file expected to pass what the format can hold is
// written as RF64; one that passes it without warning fails before its
// size field wraps. Every failure throws CommandError naming the file, and
// the old file stays as it was.
class SoundWriter {
 public:
  enum class Sample { kPcm16, kFloat32 };
  // What a WAV data chunk can hold: its 32-bit size field, less the room
  // for the header that the RIFF size also counts.
  static constexpr long long kWavDataLimit = 0xFFFFFFFFLL - 1024;

  // `expectedFrames` is -1 when unknown. `wavDataLimit` is the WAV
  // format's limit, smaller only to test what happens at it.
  SoundWriter(const std::string& path, int rate, Sample sample, long long expectedFrames = -1,
              long long wavDataLimit = kWavDataLimit);
  ~SoundWriter();
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;

  void Write(const std::int16_t* samples, std::size_t count);
  void Write(const float* samples, std::size_t count);
  void Commit();

  // The libsndfile format (major | sample format) for a name, or throws
  // CommandError when the extension is none libsndfile can write at `rate`.
  static int FormatForName(const std::string& path, int rate, Sample sample);
  // The libsndfile format of the file being written.
  int format() const { return format_; }

 private:
  void CheckRoom(std::size_t count);
  [[noreturn]] void Fail(const std::string& reason);

  OutputFile output_;
  void* file_ = nullptr;  // SNDFILE*
  int format_ = 0;
  long long dataLimit_ = -1;  // bytes of samples allowed, -1 for no limit
  long long dataBytes_ = 0;
  int bytesPerSample_ = 2;
};
