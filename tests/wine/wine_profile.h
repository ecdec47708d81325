#pragma once

// The module's profile file as the Windows profile functions keep it, for
// host programs that prepare it or read back what was written.
#include <windows.h>

#include <cstdio>
#include <string>

constexpr const char* kProfileName = "KQ_MT63";

// Where the profile functions put a file given by bare name: the Windows folder.
inline std::string ProfilePath() {
  char folder[MAX_PATH] = {0};
  GetWindowsDirectoryA(folder, MAX_PATH);
  return std::string(folder) + "\\" + kProfileName;
}

// The profile functions cache files; this writes the cache out and drops it,
// so that what follows sees the file on disk.
inline void FlushProfileCache() {
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, kProfileName);
}

inline void RemoveProfile() {
  FlushProfileCache();
  DeleteFileA(ProfilePath().c_str());
}

inline void WriteProfileText(const char* text) {
  RemoveProfile();
  FILE* file = std::fopen(ProfilePath().c_str(), "wb");
  if (file == nullptr) return;
  std::fputs(text, file);
  std::fclose(file);
}

// The file's text with CR removed; empty when there is no file.
inline std::string ReadProfileText() {
  FlushProfileCache();
  std::string text;
  FILE* file = std::fopen(ProfilePath().c_str(), "rb");
  if (file == nullptr) return text;
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    if (c != '\r') text.push_back(static_cast<char>(c));
  }
  std::fclose(file);
  return text;
}
