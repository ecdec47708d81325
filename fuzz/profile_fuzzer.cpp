// The profile reader on arbitrary file contents: the load must finish with
// every setting in its accepted range, and saving the settings to a file
// that was readable must keep the whole-number settings exactly.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "module/ini_file_profile.h"
#include "module/mode_settings.h"
#include "module/settings_store.h"

namespace {

std::string profilePath;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

bool Valid(const ModeSettings& s) {
  return (s.bandwidth == 500 || s.bandwidth == 1000 || s.bandwidth == 2000) &&
         (s.interleave == 0 || s.interleave == 1) && s.integrationLength >= 32 &&
         s.integrationLength <= 64 && s.correctionFactor >= 0.9 && s.correctionFactor <= 1.1 &&
         s.snrThreshold >= 2.0f && s.snrThreshold <= 24.0f && s.confidenceThreshold >= 0.1f &&
         s.confidenceThreshold <= 0.5f && s.inputGain >= 0.2f && s.inputGain <= 20.0f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/kq_mt63_profile_fuzz.XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  profilePath = std::string(folder) + "/KQ_MT63";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(profilePath.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  IniFileProfile profile(profilePath.c_str());
  ModeSettings loaded;
  ReadSettings(profile, loaded);
  Check(Valid(loaded), "a load leaves every setting in range");

  // Saving: a profile that could not be parsed is kept as it is (and loads
  // the same fallbacks again); one that could gets the settings, which then
  // load back.
  WriteSettings(profile, loaded);
  ModeSettings again;
  ReadSettings(profile, again);
  Check(Valid(again), "a load after a save leaves every setting in range");
  const bool kept = again.bandwidth == loaded.bandwidth && again.interleave == loaded.interleave &&
                    again.integrationLength == loaded.integrationLength &&
                    again.filterAfterTransmit == loaded.filterAfterTransmit;
  Check(kept, "a save keeps the whole-number settings");
  std::remove(profilePath.c_str());
  return 0;
}
