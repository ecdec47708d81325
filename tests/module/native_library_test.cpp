#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#include "KQ_MT63.h"
#include "tests/module/profile_test_support.h"

// The shared library runs the load sequence when it is loaded and the unload
// sequence when it is unloaded, as the host's loader would make it.
namespace {

// The header's types for hosts that resolve the functions by name are the
// functions' own.
static_assert(std::is_same<decltype(&GetKQSetup), GetKQSetupProc>::value, "GetKQSetupProc");
static_assert(std::is_same<decltype(&InitKQMode), InitKQModeProc>::value, "InitKQModeProc");
static_assert(std::is_same<decltype(&EncodeKQDataA), EncodeKQDataAProc>::value,
              "EncodeKQDataAProc");
static_assert(std::is_same<decltype(&DecodeKQDataA), DecodeKQDataAProc>::value,
              "DecodeKQDataAProc");
static_assert(std::is_same<decltype(&InvokeKQSetup), InvokeKQSetupProc>::value,
              "InvokeKQSetupProc");
static_assert(std::is_same<decltype(&GetKQTwiddle), GetKQTwiddleProc>::value, "GetKQTwiddleProc");
static_assert(std::is_same<decltype(&GetKQInternalFrequency), GetKQInternalFrequencyProc>::value,
              "GetKQInternalFrequencyProc");
static_assert(std::is_same<decltype(&HasKQData), HasKQDataProc>::value, "HasKQDataProc");

TEST(NativeLibrary, LoadingReadsTheProfileEachTime) {
  TemporaryFolder folder;
  std::string profile = folder.File("KQ_MT63");
  setenv("KQ_MT63_PROFILE", profile.c_str(), 1);
  // {Bandwidth in the profile, frequency after dlopen}
  const std::pair<const char*, double> rows[] = {{"2000", 2000.0}, {"500", 500.0}, {"700", 1000.0}};
  for (const auto& row : rows) {
    WriteText(profile, std::string("[Setup]\nBandwidth=") + row.first + "\n");
    void* library = dlopen(KQ_MT63_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto frequency =
        reinterpret_cast<GetKQInternalFrequencyProc>(dlsym(library, "GetKQInternalFrequency"));
    ASSERT_NE(frequency, nullptr);
    EXPECT_EQ(frequency(), row.second) << "Bandwidth=" << row.first;
    // Internal functions stay hidden.
    EXPECT_EQ(dlsym(library, "_Z10ModuleLoadv"), nullptr);
    ASSERT_EQ(dlclose(library), 0);
  }
  unsetenv("KQ_MT63_PROFILE");
}

}  // namespace
