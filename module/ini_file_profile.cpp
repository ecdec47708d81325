#include "module/ini_file_profile.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdint>

namespace {

constexpr const char* kProfileFileName = "KQ_MT63";

const char* NonEmptyEnvironment(const char* name) {
  const char* value = g_getenv(name);
  return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

// The name under which the file spells `wanted` (the Windows functions
// ignore case), or null. Free with g_free.
char* FindGroup(GKeyFile* file, const char* wanted) {
  gsize count = 0;
  gchar** groups = g_key_file_get_groups(file, &count);
  char* found = nullptr;
  for (gsize i = 0; i < count && found == nullptr; ++i) {
    if (g_ascii_strcasecmp(groups[i], wanted) == 0) found = g_strdup(groups[i]);
  }
  g_strfreev(groups);
  return found;
}

char* FindKey(GKeyFile* file, const char* group, const char* wanted) {
  gsize count = 0;
  gchar** keys = g_key_file_get_keys(file, group, &count, nullptr);
  char* found = nullptr;
  for (gsize i = 0; keys != nullptr && i < count && found == nullptr; ++i) {
    if (g_ascii_strcasecmp(keys[i], wanted) == 0) found = g_strdup(keys[i]);
  }
  g_strfreev(keys);
  return found;
}

enum class LoadResult { kLoaded, kMissing, kUnusable };

LoadResult Load(GKeyFile* file, const char* path) {
  GError* error = nullptr;
  if (g_key_file_load_from_file(file, path, G_KEY_FILE_KEEP_COMMENTS, &error)) return LoadResult::kLoaded;
  LoadResult result = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT) ? LoadResult::kMissing
                                                                               : LoadResult::kUnusable;
  g_error_free(error);
  return result;
}

}  // namespace

int ParseProfileInteger(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  // Unsigned arithmetic: overlong numbers wrap instead of overflowing.
  std::uint32_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    ++p;
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

char* IniFileProfilePath() {
  if (const char* explicitPath = NonEmptyEnvironment("KQ_MT63_PROFILE")) return g_strdup(explicitPath);
  const char* configHome = NonEmptyEnvironment("XDG_CONFIG_HOME");
  if (configHome != nullptr && g_path_is_absolute(configHome)) {
    return g_build_filename(configHome, kProfileFileName, nullptr);
  }
  if (const char* home = NonEmptyEnvironment("HOME")) {
    return g_build_filename(home, ".config", kProfileFileName, nullptr);
  }
  return nullptr;
}

IniFileProfile::IniFileProfile(const char* path) : path_(g_strdup(path)) {}

IniFileProfile::~IniFileProfile() { g_free(path_); }

int IniFileProfile::ReadInteger(const char* section, const char* key, int defaultValue) {
  if (path_ == nullptr) return defaultValue;
  GKeyFile* file = g_key_file_new();
  int result = defaultValue;
  if (Load(file, path_) == LoadResult::kLoaded) {
    char* group = FindGroup(file, section);
    char* name = group != nullptr ? FindKey(file, group, key) : nullptr;
    char* text = name != nullptr ? g_key_file_get_value(file, group, name, nullptr) : nullptr;
    if (text != nullptr) result = ParseProfileInteger(text);
    g_free(text);
    g_free(name);
    g_free(group);
  }
  g_key_file_free(file);
  return result;
}

void IniFileProfile::WriteString(const char* section, const char* key, const char* value) {
  if (path_ == nullptr) return;
  GKeyFile* file = g_key_file_new();
  if (Load(file, path_) != LoadResult::kUnusable) {
    char* group = FindGroup(file, section);
    char* name = group != nullptr ? FindKey(file, group, key) : nullptr;
    g_key_file_set_value(file, group != nullptr ? group : section, name != nullptr ? name : key, value);
    g_free(name);
    g_free(group);

    gsize length = 0;
    gchar* data = g_key_file_to_data(file, &length, nullptr);
    gchar* folder = g_path_get_dirname(path_);
    g_mkdir_with_parents(folder, 0700);
    // Writes a temporary file beside the profile and renames it over it.
    g_file_set_contents(path_, data, static_cast<gssize>(length), nullptr);
    g_free(folder);
    g_free(data);
  }
  g_key_file_free(file);
}
