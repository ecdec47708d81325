#pragma once

// KQ_MT63.dll loaded as a host loads it, with the settings it reads at load
// prepared in the profile through the Windows profile functions, and the
// modem exports resolved by name.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "KQ_MT63.h"
#include "tests/wine/wine_profile.h"

// The profile keys the host programs set; every other key is left out, so
// it loads as its default. Fractional settings are stored scaled.
struct ProfileSettings {
  int bandwidth;
  int interleave;       // 0 short, 1 long
  int correction10000;  // the correction factor x 10000
};

class ModemDll {
 public:
  // The header's types, which a host casts GetProcAddress's result to.
  using InitFunction = InitKQModeProc;
  using EncodeFunction = EncodeKQDataAProc;
  using DecodeFunction = DecodeKQDataAProc;
  using TwiddleFunction = GetKQTwiddleProc;
  using HasDataFunction = HasKQDataProc;

  // Writes the profile, then loads the module (which reads it).
  explicit ModemDll(const ProfileSettings& settings) {
    RemoveProfile();
    WriteKey("Bandwidth", settings.bandwidth);
    WriteKey("Interleave", settings.interleave);
    WriteKey("Correction", settings.correction10000);
    FlushProfileCache();
    module_ = LoadLibraryA("KQ_MT63.dll");
    if (module_ == nullptr) {
      std::printf("  LoadLibraryA failed, error %lu\n", GetLastError());
      return;
    }
    InitKQMode = Resolve<InitFunction>("InitKQMode");
    EncodeKQDataA = Resolve<EncodeFunction>("EncodeKQDataA");
    DecodeKQDataA = Resolve<DecodeFunction>("DecodeKQDataA");
    GetKQTwiddle = Resolve<TwiddleFunction>("GetKQTwiddle");
    HasKQData = Resolve<HasDataFunction>("HasKQData");
  }
  ~ModemDll() {
    if (module_ != nullptr) FreeLibrary(module_);
    RemoveProfile();
  }
  ModemDll(const ModemDll&) = delete;
  ModemDll& operator=(const ModemDll&) = delete;

  bool ok() const {
    return module_ != nullptr && InitKQMode != nullptr && EncodeKQDataA != nullptr &&
           DecodeKQDataA != nullptr && GetKQTwiddle != nullptr && HasKQData != nullptr;
  }

  InitFunction InitKQMode = nullptr;
  EncodeFunction EncodeKQDataA = nullptr;
  DecodeFunction DecodeKQDataA = nullptr;
  TwiddleFunction GetKQTwiddle = nullptr;
  HasDataFunction HasKQData = nullptr;

 private:
  static void WriteKey(const char* key, int value) {
    const std::string text = std::to_string(value);
    WritePrivateProfileStringA("Setup", key, text.c_str(), kProfileName);
  }
  // FARPROC to the export's real type, through the one function type that
  // converts without a warning.
  template <typename Function>
  Function Resolve(const char* name) const {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }

  HMODULE module_ = nullptr;
};
