#pragma once

// The name of the settings file, handed as it is to the platform, which
// decides where the file lives.
constexpr const char* kProfileFileName = "KQ_MT63";

// The profile file behind the settings: one INI-style file of sections and
// keys. On Windows the system's profile functions, elsewhere an INI file.
class Profile {
 public:
  virtual ~Profile() = default;

  // The integer value of `key` in `section`, read by the Windows rule:
  // leading blanks, an optional sign, then decimal digits up to the first
  // non-digit (no digits give 0), wrapping modulo 2^32. `defaultValue` when
  // the file, the section or the key is missing.
  virtual int ReadInteger(const char* section, const char* key, int defaultValue) = 0;

  // Sets `key` in `section` to `value`, creating what is missing and keeping
  // every other section, key and comment. A write that fails is remembered
  // for EndWrites and FailureReason.
  virtual void WriteString(const char* section, const char* key, const char* value) = 0;

  // Brackets a group of writes that belong together. Where the profile
  // allows, they then reach the file at EndWrites in one replacement, so
  // that no reader ever sees some of them without the others. EndWrites
  // gives 0 when every write of the group reached the file, -1 when one did
  // not; the file then stays as it was where the profile allows.
  virtual void BeginWrites() {}
  virtual int EndWrites() { return 0; }

  // Why the last failed write failed, in words that name the file; empty
  // when nothing failed.
  virtual const char* FailureReason() const { return ""; }
};
