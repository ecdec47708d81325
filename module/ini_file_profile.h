#pragma once

#include "module/profile.h"

// A profile in an INI file of our own, for platforms without the Windows
// profile functions. Section and key names match regardless of case, as
// there. Each read loads the file afresh; each write replaces the whole file
// atomically (a temporary file beside it, then a rename), so that a crash
// never leaves half a profile. Comment lines start with '#' or ';'. A file that cannot be parsed
// reads as missing and is never overwritten, so that nothing of it is lost.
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
  void EndWrites() override;

 private:
  char* path_;
  // Between BeginWrites and EndWrites: the file as loaded and changed so
  // far, null when it cannot be written (unparsable, or no path).
  struct _GKeyFile* pending_ = nullptr;
  bool batching_ = false;
};

// The module's profile file: $KQ_MT63_PROFILE if set, else
// $XDG_CONFIG_HOME/KQ_MT63 (an absolute XDG_CONFIG_HOME only), else
// $HOME/.config/KQ_MT63. Null when none of them is set. Free with g_free.
char* IniFileProfilePath();

// The Windows rule for a profile integer, on the text of a value.
int ParseProfileInteger(const char* text);
