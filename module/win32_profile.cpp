/*
 * Reads and writes profile entries through the Windows profile functions, remembering a failed
 * write until the batch ends.
 */
#include "module/win32_profile.h"

#include <windows.h>

#include <cstdio>

int Win32Profile::ReadInteger(const char* section, const char* key, int defaultValue) {
  // The function's UINT carries the 32 bits of a negative value unchanged.
  return static_cast<int>(GetPrivateProfileIntA(section, key, defaultValue, fileName_));
}

void Win32Profile::WriteString(const char* section, const char* key, const char* value) {
  if (WritePrivateProfileStringA(section, key, value, fileName_)) return;
  // The text describes the first failure since BeginWrites; later ones leave it alone, so failed_
  // is set after this test.
  if (!failed_) {
    std::snprintf(failure_, sizeof failure_, "%s: cannot write %s (error %lu)", fileName_, key,
                  static_cast<unsigned long>(GetLastError()));
  }
  failed_ = true;
}
