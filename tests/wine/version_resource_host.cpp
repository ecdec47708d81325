// The version resource of KQ_MT63.dll as Windows reads it (the file's
// properties, an installer's version check): the project's one version, as
// numbers and as text, on a DLL file. Run from the folder of the DLL.
#include <windows.h>

#include <cstring>
#include <vector>

#include "kq_mt63_version.h"
#include "tests/wine/wine_check.h"

namespace {

const char* StringValue(std::vector<char>& data, const char* name) {
  char path[128];
  std::snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), path, &value, &length) || value == nullptr) return "";
  return static_cast<const char*>(value);
}

}  // namespace

int main() {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA("KQ_MT63.dll", &handle);
  CHECK(size > 0);
  if (size == 0) return wine_check::Finish("version_resource_host");
  std::vector<char> data(size);
  CHECK(GetFileVersionInfoA("KQ_MT63.dll", 0, size, data.data()) != 0);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  CHECK(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) != 0);
  if (fixed != nullptr) {
    CHECK_EQ_INT(fixed->dwSignature, 0xFEEF04BDu);
    CHECK_EQ_INT(fixed->dwFileVersionMS, (KQ_MT63_VERSION_MAJOR << 16) | KQ_MT63_VERSION_MINOR);
    CHECK_EQ_INT(fixed->dwFileVersionLS, KQ_MT63_VERSION_PATCH << 16);
    CHECK_EQ_INT(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    CHECK_EQ_INT(fixed->dwFileType, VFT_DLL);
  }
  CHECK(std::strcmp(StringValue(data, "FileVersion"), KQ_MT63_VERSION) == 0);
  CHECK(std::strcmp(StringValue(data, "ProductVersion"), KQ_MT63_VERSION) == 0);
  CHECK(std::strcmp(StringValue(data, "OriginalFilename"), "KQ_MT63.dll") == 0);
  return wine_check::Finish("version_resource_host");
}
