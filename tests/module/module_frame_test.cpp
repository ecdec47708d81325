#include "module/module_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KQ_MT63.h"
#include "tests/module/profile_test_support.h"
#include "tests/support/allocation_counter.h"
#include "ui/ui_module.h"

namespace {

// Bytes a host would leave in its record: a pattern that no write preserves
// by accident.
void FillPattern(unsigned char* bytes, std::uint32_t size) {
  for (int i = 0; i < KQ_MODE_DESCRIPTOR_SIZE; ++i)
    bytes[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
  std::memcpy(bytes, &size, 4);
}

TEST(GetKQSetup, RefusesAWrongSizeAndTouchesNothing) {
  for (std::uint32_t size : {543u, 545u, 0u, 1088u}) {
    SCOPED_TRACE(size);
    alignas(4) unsigned char record[KQ_MODE_DESCRIPTOR_SIZE];
    alignas(4) unsigned char before[KQ_MODE_DESCRIPTOR_SIZE];
    FillPattern(record, size);
    std::memcpy(before, record, sizeof record);
    EXPECT_EQ(GetKQSetup(reinterpret_cast<ModeDescriptor*>(record)), 0);
    EXPECT_EQ(std::memcmp(record, before, sizeof record), 0);
  }
  EXPECT_EQ(GetKQSetup(nullptr), 0);
}

TEST(GetKQSetup, FillsNameAndValuesAndLeavesTheRest) {
  alignas(4) unsigned char record[KQ_MODE_DESCRIPTOR_SIZE];
  alignas(4) unsigned char before[KQ_MODE_DESCRIPTOR_SIZE];
  FillPattern(record, 544);
  std::memcpy(before, record, sizeof record);
  ASSERT_EQ(GetKQSetup(reinterpret_cast<ModeDescriptor*>(record)), 1);

  // "MT63" and its terminator in UTF-16 little-endian at offset 4.
  const unsigned char name[] = {'M', 0, 'T', 0, '6', 0, '3', 0, 0, 0};
  EXPECT_EQ(std::memcmp(record + 4, name, sizeof name), 0);
  const unsigned char values[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(record + 520, values, sizeof values), 0);
  // Size, the name field past the terminator and the last 12 bytes stay.
  EXPECT_EQ(std::memcmp(record, before, 4), 0);
  EXPECT_EQ(std::memcmp(record + 14, before + 14, 520 - 14), 0);
  EXPECT_EQ(std::memcmp(record + 532, before + 532, 12), 0);
}

// Each test loads the module against its own profile file.
class ModuleFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    profilePath_ = folder_.File("KQ_MT63");
    setenv("KQ_MT63_PROFILE", profilePath_.c_str(), 1);
    unsetenv("KQ_MT63_REFUSE_UI_REGISTRATION");
  }
  void TearDown() override {
    ModuleUnload();
    unsetenv("KQ_MT63_PROFILE");
    unsetenv("KQ_MT63_REFUSE_UI_REGISTRATION");
  }

  TemporaryFolder folder_;
  std::string profilePath_;
};

TEST_F(ModuleFrameTest, InternalFrequencyIsTheBandwidthReadAtLoad) {
  // {profile text, or null for no file; frequency}
  struct Row {
    const char* profile;
    double frequency;
  };
  const Row rows[] = {
      {nullptr, 1000.0},
      {"[Setup]\nBandwidth=500\n", 500.0},
      {"[Setup]\nBandwidth=2000\n", 2000.0},
      {"[Setup]\nBandwidth=1500\n", 1000.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.profile != nullptr ? row.profile : "no file");
    std::remove(profilePath_.c_str());
    if (row.profile != nullptr) WriteText(profilePath_, row.profile);
    ASSERT_EQ(ModuleLoad(), 0);
    EXPECT_EQ(GetKQInternalFrequency(), row.frequency);
    ModuleUnload();
  }
}

TEST_F(ModuleFrameTest, LoadBuildsTheStateAndUnloadEndsIt) {
  WriteText(profilePath_, "[Setup]\nIntegLen=40\nFilterRXInteg=1\n");
  ASSERT_EQ(ModuleLoad(), 0);
  EXPECT_TRUE(ModuleLoaded());
  EXPECT_TRUE(UiModuleRegistered());
  const ModeSettings& s = Module().settings;
  EXPECT_EQ(s.integrationLength, 40);
  EXPECT_TRUE(s.filterAfterTransmit);
  // Run-time fields start as a fresh load has them.
  const Mt63Session& session = Module().session;
  EXPECT_EQ(session.sampleRate(), 8000.0);
  EXPECT_EQ(session.receiveConversionOn(), 1);
  EXPECT_EQ(session.transmitConversionOn(), 1);
  EXPECT_TRUE(session.justTransmitted());
  EXPECT_FALSE(session.FlushPending());
  EXPECT_EQ(session.flushCounter(), 0);
  EXPECT_EQ(session.input().length, 0);

  // A second load while loaded changes nothing; the profile is not reread.
  WriteText(profilePath_, "[Setup]\nIntegLen=50\n");
  EXPECT_EQ(ModuleLoad(), 0);
  EXPECT_EQ(Module().settings.integrationLength, 40);

  ModuleUnload();
  EXPECT_FALSE(ModuleLoaded());
  EXPECT_FALSE(UiModuleRegistered());
  ModuleUnload();  // a second unload finds nothing to do
  EXPECT_FALSE(ModuleLoaded());

  // A later load starts from the initial values again.
  ASSERT_EQ(ModuleLoad(), 0);
  EXPECT_EQ(Module().settings.integrationLength, 50);
  EXPECT_FALSE(Module().settings.filterAfterTransmit);
}

TEST_F(ModuleFrameTest, RefusedRegistrationFailsTheLoadAndCreatesNothing) {
  WriteText(profilePath_, "[Setup]\nBandwidth=500\n");
  setenv("KQ_MT63_REFUSE_UI_REGISTRATION", "1", 1);
  {
    AllocationCounter counter;
    EXPECT_EQ(ModuleLoad(), -1);
    EXPECT_EQ(counter.count(), 0);  // no modem object, no buffer
  }
  EXPECT_FALSE(ModuleLoaded());
  EXPECT_FALSE(UiModuleRegistered());
  EXPECT_EQ(GetKQInternalFrequency(), 0.0);
  ModuleUnload();  // as after a refused attach: nothing to undo

  unsetenv("KQ_MT63_REFUSE_UI_REGISTRATION");
  {
    // The same counter sees the modem objects of a load that goes through.
    AllocationCounter counter;
    ASSERT_EQ(ModuleLoad(), 0);
    EXPECT_GT(counter.count(), 0);
  }
  EXPECT_TRUE(UiModuleRegistered());
  EXPECT_NE(Module().session.receiver(), nullptr);
  EXPECT_NE(Module().session.transmitter(), nullptr);
  EXPECT_EQ(GetKQInternalFrequency(), 500.0);
}

TEST_F(ModuleFrameTest, OtherValuesOfTheRefusalVariableRegister) {
  for (const char* value : {"0", "", "11", "yes"}) {
    SCOPED_TRACE(value);
    setenv("KQ_MT63_REFUSE_UI_REGISTRATION", value, 1);
    EXPECT_EQ(ModuleLoad(), 0);
    ModuleUnload();
  }
}

}  // namespace
