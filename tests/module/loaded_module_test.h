#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "module/module_frame.h"
#include "tests/module/profile_test_support.h"

// Loads the module against a profile file of its own in a fresh folder (none
// there: the defaults, filter after transmit off) and unloads it afterwards.
class LoadedModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KQ_MT63_PROFILE", folder_.File("KQ_MT63").c_str(), 1);
    unsetenv("KQ_MT63_REFUSE_UI_REGISTRATION");
    ASSERT_EQ(ModuleLoad(), 0);
  }
  void TearDown() override { ModuleUnload(); }

  TemporaryFolder folder_;
};
