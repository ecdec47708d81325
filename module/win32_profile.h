#pragma once

#include "module/profile.h"

// The Windows profile functions on one profile file. The name is passed to
// them as is, so "KQ_MT63" lands wherever the system keeps profile files.
class Win32Profile : public Profile {
 public:
  explicit Win32Profile(const char* fileName) : fileName_(fileName) {}

  int ReadInteger(const char* section, const char* key, int defaultValue) override;
  void WriteString(const char* section, const char* key, const char* value) override;
  void BeginWrites() override { failed_ = false; }
  int EndWrites() override { return failed_ ? -1 : 0; }
  const char* FailureReason() const override { return failed_ ? failure_ : ""; }

 private:
  const char* fileName_;  // borrowed
  bool failed_ = false;
  char failure_[256] = {};
};
