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
  // every other section, key and comment. A failed write goes unnoticed.
  virtual void WriteString(const char* section, const char* key, const char* value) = 0;

  // Brackets a group of writes that belong together. Where the profile
  // allows, they then reach the file at EndWrites in one replacement, so
  // that no reader ever sees some of them without the others.
  virtual void BeginWrites() {}
  virtual void EndWrites() {}
};
