#include "module/win32_profile.h"

#include <windows.h>

int Win32Profile::ReadInteger(const char* section, const char* key, int defaultValue) {
  // The function's UINT carries the 32 bits of a negative value unchanged.
  return static_cast<int>(GetPrivateProfileIntA(section, key, defaultValue, fileName_));
}

void Win32Profile::WriteString(const char* section, const char* key, const char* value) {
  WritePrivateProfileStringA(section, key, value, fileName_);
}
