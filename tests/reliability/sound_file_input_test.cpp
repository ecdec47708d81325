#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tests/reliability/host_session.h"
#include "tools/sound_file.h"

namespace {

// A mono 32-bit float WAV file of `samples` at 8000 per second.
void WriteFloatWav(const std::string& path, const std::vector<float>& samples) {
  const auto u32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto u16 = [](std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  std::string data(samples.size() * 4, '\0');
  std::memcpy(&data[0], samples.data(), data.size());
  std::string wav = "RIFF";
  u32(wav, static_cast<std::uint32_t>(36 + data.size()));
  wav += "WAVEfmt ";
  u32(wav, 16);
  u16(wav, 3);  // IEEE float
  u16(wav, 1);
  u32(wav, 8000);
  u32(wav, 32000);
  u16(wav, 4);
  u16(wav, 32);
  wav += "data";
  u32(wav, static_cast<std::uint32_t>(data.size()));
  wav += data;
  std::ofstream(path, std::ios::binary) << wav;
}

// A float file is a real file a user can feed the tool, and it can hold
// values no 16-bit sample has: NaN reads as silence, infinities and values
// beyond full scale as full scale, and the rest as the nearest sample.
TEST(SoundFileInput, FloatSamplesBeyondSixteenBitsReadAsSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    std::int16_t expected;
  };
  const Case cases[] = {{0.5f, 16384},   {nan, 0},       {-nan, 0},
                        {inf, 32767},    {-inf, -32768}, {2.0f, 32767},
                        {-2.0f, -32768}, {1e30f, 32767}, {0.0f, 0}};
  std::vector<float> samples;
  for (const Case& c : cases) samples.push_back(c.value);
  ScratchFolder folder;
  const std::string path = folder.File("odd.wav");
  WriteFloatWav(path, samples);
  std::unique_ptr<SampleSource> source = OpenSoundFile(path);
  ASSERT_NE(source, nullptr);
  std::vector<std::int16_t> read(samples.size() + 4, 12345);
  ASSERT_EQ(source->Read(read.data(), read.size()), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(read[i], cases[i].expected) << "sample " << i << " (" << cases[i].value << ")";
  }
}

}  // namespace
