#pragma once

#include <cstddef>

#include "module/profile.h"

// A profile in an INI file of our own, for platforms without the Windows
// profile functions. Section and key names match regardless of case, as
// there. Comment lines start with '#' or ';'.
//
// Reading: the file is read once, at the first read, and every key is
// answered from that one snapshot, so that a load never mixes two saves. A
// file that is not a regular file, cannot be parsed or is larger than
// kMostProfileBytes reads as missing and is never overwritten, so that
// nothing of it is lost.
//
// Writing replaces the whole file atomically (a temporary file beside it,
// then a rename), so that a crash never leaves half a profile. A symlink is
// followed to its target, which is replaced while the link stays; the
// target keeps its mode and, where allowed, its owner. A file that nobody
// may write (no write permission for anyone, or none for this user) is
// left alone and the write fails.
class IniFileProfile : public Profile {
 public:
  // `path` is copied; null makes a profile that reads only defaults and
  // writes nothing.
  explicit IniFileProfile(const char* path);
  ~IniFileProfile() override;
  IniFileProfile(const IniFileProfile&) = delete;
  IniFileProfile& operator=(const IniFileProfile&) = delete;

  int ReadInteger(const char* section, const char* key, int defaultValue) override;
  void WriteString(const char* section, const char* key, const char* value) override;
  void BeginWrites() override;
  int EndWrites() override;
  const char* FailureReason() const override { return failure_; }

 private:
  void Fail(const char* what, const char* reason);

  char* path_;
  // The file as read for ReadInteger, null until the first read and after
  // a write; `snapshotTaken_` tells a missing file from no read yet.
  struct _GKeyFile* snapshot_ = nullptr;
  bool snapshotTaken_ = false;
  // Between BeginWrites and EndWrites: the file as loaded and changed so
  // far, null when it cannot be written (unusable, or no path).
  struct _GKeyFile* pending_ = nullptr;
  bool batching_ = false;
  bool failed_ = false;  // a write of the current group failed
  char failure_[512] = {};
};

// Profiles larger than this are not read: settings take a few hundred
// bytes, and a host's load must not hang on a huge file.
constexpr std::size_t kMostProfileBytes = 64 * 1024;

// The module's profile file: $KQ_MT63_PROFILE if set, else
// $XDG_CONFIG_HOME/KQ_MT63 (an absolute XDG_CONFIG_HOME only), else
// $HOME/.config/KQ_MT63. Null when none of them is set. Free with g_free.
char* IniFileProfilePath();

// The Windows rule for a profile integer, on the text of a value.
int ParseProfileInteger(const char* text);
