// A host's view of KQ_MT63.dll: loaded with LoadLibraryA, every export found
// by name and by ordinal, the descriptor and the internal frequency checked
// through the real Windows profile functions, the calling convention pinned.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "KQ_MT63.h"
#include "tests/wine/wine_check.h"
#include "tests/wine/wine_profile.h"

namespace {

struct Export {
  const char* name;
  WORD ordinal;
};
const Export kExports[] = {
    {"GetKQSetup", 5},
    {"InitKQMode", 6},
    {"EncodeKQDataA", 7},
    {"DecodeKQDataA", 9},
    {"InvokeKQSetup", 11},
    {"GetKQTwiddle", 12},
    {"GetKQInternalFrequency", 13},
    {"HasKQData", 30},
};

using GetKQSetupFunction = int(__stdcall*)(ModeDescriptor*);
using GetKQInternalFrequencyFunction = double(__stdcall*)();

FARPROC ByOrdinal(HMODULE module, WORD ordinal) {
  return GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
}

// FARPROC to the export's real type (through the one function type that
// converts without a warning).
template <typename Function>
Function As(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// Calls a one-argument function as a caller that cleans up nothing itself,
// and returns how many bytes of arguments the callee removed: 4 for
// __stdcall, 0 for cdecl.
int ArgumentBytesPoppedByCallee(FARPROC function, void* argument) {
  int remaining;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %2\n\t"
      "call *%1\n\t"
      "movl %%esi, %%ecx\n\t"
      "subl %%esp, %%ecx\n\t"  // bytes still on the stack
      "movl %%esi, %%esp\n\t"
      : "=c"(remaining)
      : "r"(function), "r"(argument)
      : "eax", "edx", "esi", "memory", "cc");
  return 4 - remaining;
}

void FillPattern(unsigned char* bytes, std::uint32_t size) {
  for (int i = 0; i < KQ_MODE_DESCRIPTOR_SIZE; ++i)
    bytes[i] = static_cast<unsigned char>(0x5A ^ (i * 13));
  std::memcpy(bytes, &size, 4);
}

void CheckExportTable(HMODULE module) {
  for (const Export& e : kExports) {
    FARPROC byName = GetProcAddress(module, e.name);
    FARPROC byOrdinal = ByOrdinal(module, e.ordinal);
    if (!CHECK(byName != nullptr)) std::printf("  %s not found by name\n", e.name);
    if (!CHECK(byName == byOrdinal)) std::printf("  %s differs at ordinal %u\n", e.name, e.ordinal);
  }
  // The empty slots and the ordinals around the table resolve to nothing.
  const WORD empty[] = {4, 8, 10, 14, 20, 29, 31};
  for (WORD ordinal : empty) {
    if (!CHECK(ByOrdinal(module, ordinal) == nullptr))
      std::printf("  ordinal %u is not empty\n", ordinal);
  }
  // No decorated duplicates.
  CHECK(GetProcAddress(module, "GetKQSetup@4") == nullptr);
  CHECK(GetProcAddress(module, "_GetKQSetup@4") == nullptr);
}

void CheckDescriptor(GetKQSetupFunction getSetup) {
  for (std::uint32_t size : {543u, 545u}) {
    alignas(4) unsigned char record[KQ_MODE_DESCRIPTOR_SIZE];
    alignas(4) unsigned char before[KQ_MODE_DESCRIPTOR_SIZE];
    FillPattern(record, size);
    std::memcpy(before, record, sizeof record);
    CHECK_EQ_INT(getSetup(reinterpret_cast<ModeDescriptor*>(record)), 0);
    CHECK(std::memcmp(record, before, sizeof record) == 0);
  }
  CHECK_EQ_INT(getSetup(nullptr), 0);

  alignas(4) unsigned char record[KQ_MODE_DESCRIPTOR_SIZE];
  alignas(4) unsigned char before[KQ_MODE_DESCRIPTOR_SIZE];
  FillPattern(record, 544);
  std::memcpy(before, record, sizeof record);
  CHECK_EQ_INT(getSetup(reinterpret_cast<ModeDescriptor*>(record)), 1);
  const unsigned char name[] = {'M', 0, 'T', 0, '6', 0, '3', 0, 0, 0};
  CHECK(std::memcmp(record + 4, name, sizeof name) == 0);
  const unsigned char values[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  CHECK(std::memcmp(record + 520, values, sizeof values) == 0);
  CHECK(std::memcmp(record, before, 4) == 0);
  CHECK(std::memcmp(record + 14, before + 14, 520 - 14) == 0);
  CHECK(std::memcmp(record + 532, before + 532, 12) == 0);
}

// Loads the module against a profile holding `bandwidth` (or no profile for
// null) and returns what GetKQInternalFrequency reports; -1 when the load fails.
double FrequencyAfterLoad(const char* bandwidth) {
  RemoveProfile();
  if (bandwidth != nullptr)
    WritePrivateProfileStringA("Setup", "Bandwidth", bandwidth, kProfileName);
  HMODULE module = LoadLibraryA("KQ_MT63.dll");
  if (module == nullptr) return -1.0;
  auto frequency = As<GetKQInternalFrequencyFunction>(ByOrdinal(module, 13));
  double result = frequency != nullptr ? frequency() : -1.0;
  FreeLibrary(module);
  return result;
}

}  // namespace

int main() {
  RemoveProfile();
  HMODULE module = LoadLibraryA("KQ_MT63.dll");
  if (!CHECK(module != nullptr)) {
    std::printf("  LoadLibraryA failed, error %lu\n", GetLastError());
    return wine_check::Finish("dll_host_test");
  }
  CheckExportTable(module);
  auto getSetup = As<GetKQSetupFunction>(ByOrdinal(module, 5));
  if (CHECK(getSetup != nullptr)) {
    CheckDescriptor(getSetup);
    CHECK_EQ_INT(ArgumentBytesPoppedByCallee(ByOrdinal(module, 5), nullptr), 4);
  }
  FreeLibrary(module);

  // {Bandwidth in the profile, or none; the frequency after load}
  struct Row {
    const char* bandwidth;
    double frequency;
  };
  const Row rows[] = {
      {nullptr, 1000.0}, {"500", 500.0}, {"2000", 2000.0}, {"1500", 1000.0}, {"500", 500.0}};
  for (const Row& row : rows) {
    double frequency = FrequencyAfterLoad(row.bandwidth);
    if (!CHECK(frequency == row.frequency)) {
      std::printf("  Bandwidth %s: %g, expected %g\n", row.bandwidth ? row.bandwidth : "(none)",
                  frequency, row.frequency);
    }
  }

  // A refused UI registration fails the load itself.
  SetEnvironmentVariableA("KQ_MT63_REFUSE_UI_REGISTRATION", "1");
  HMODULE refused = LoadLibraryA("KQ_MT63.dll");
  DWORD error = GetLastError();
  CHECK(refused == nullptr);
  CHECK_EQ_INT(error, ERROR_DLL_INIT_FAILED);
  if (refused != nullptr) FreeLibrary(refused);
  SetEnvironmentVariableA("KQ_MT63_REFUSE_UI_REGISTRATION", nullptr);
  CHECK(FrequencyAfterLoad("2000") == 2000.0);

  RemoveProfile();
  return wine_check::Finish("dll_host_test");
}
