#include "module/ini_file_profile.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdint>
#include <cstring>

namespace {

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

// Windows profiles mark comments with ';', the key-file parser only knows
// '#'. On the way in a ';' comment line gets this prefix, which makes it a
// '#' comment, and on the way out the prefix goes again, so that the line is
// written back as it was.
constexpr char kSemicolonCommentPrefix[] = "#\x01";
constexpr gsize kPrefixLength = sizeof kSemicolonCommentPrefix - 1;

// Applies `translate` to every line of `text` (lines end at '\n').
template <typename Translate>
GString* TranslateLines(const gchar* text, gsize length, Translate translate) {
  GString* result = g_string_sized_new(length + 64);
  gsize start = 0;
  while (start < length) {
    gsize end = start;
    while (end < length && text[end] != '\n') ++end;
    translate(result, text + start, end - start);
    if (end < length) g_string_append_c(result, '\n');
    start = end + 1;
  }
  return result;
}

void MarkSemicolonComment(GString* out, const gchar* line, gsize length) {
  gsize i = 0;
  while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
  // A line that already starts with the mark is marked once more, so that
  // unmarking gives it back as it was instead of stripping its own bytes.
  const bool marked = length >= kPrefixLength && std::memcmp(line, kSemicolonCommentPrefix, kPrefixLength) == 0;
  if ((i < length && line[i] == ';') || marked) g_string_append(out, kSemicolonCommentPrefix);
  g_string_append_len(out, line, static_cast<gssize>(length));
}

void UnmarkSemicolonComment(GString* out, const gchar* line, gsize length) {
  if (length >= kPrefixLength && std::memcmp(line, kSemicolonCommentPrefix, kPrefixLength) == 0) {
    line += kPrefixLength;
    length -= kPrefixLength;
  }
  g_string_append_len(out, line, static_cast<gssize>(length));
}

enum class LoadResult { kLoaded, kMissing, kUnusable };

LoadResult Load(GKeyFile* file, const char* path) {
  // Only a regular file is read: a FIFO would block the host's load until
  // someone writes to it, and a device could be read for ever.
  GStatBuf status;
  if (g_stat(path, &status) == 0 && !S_ISREG(status.st_mode)) return LoadResult::kUnusable;
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path, &contents, &length, &error)) {
    LoadResult result = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)
                            ? LoadResult::kMissing
                            : LoadResult::kUnusable;
    g_error_free(error);
    return result;
  }
  GString* text = TranslateLines(contents, length, MarkSemicolonComment);
  g_free(contents);
  bool parsed =
      g_key_file_load_from_data(file, text->str, text->len, G_KEY_FILE_KEEP_COMMENTS, nullptr);
  g_string_free(text, TRUE);
  return parsed ? LoadResult::kLoaded : LoadResult::kUnusable;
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
  if (const char* explicitPath = NonEmptyEnvironment("KQ_MT63_PROFILE"))
    return g_strdup(explicitPath);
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

IniFileProfile::~IniFileProfile() {
  EndWrites();
  g_free(path_);
}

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

void IniFileProfile::BeginWrites() {
  EndWrites();
  batching_ = true;
  if (path_ == nullptr) return;
  pending_ = g_key_file_new();
  if (Load(pending_, path_) == LoadResult::kUnusable) {
    // Left alone: whatever it holds stays as it is.
    g_key_file_free(pending_);
    pending_ = nullptr;
  }
}

void IniFileProfile::WriteString(const char* section, const char* key, const char* value) {
  bool single = !batching_;
  if (single) BeginWrites();
  if (pending_ != nullptr) {
    char* group = FindGroup(pending_, section);
    char* name = group != nullptr ? FindKey(pending_, group, key) : nullptr;
    g_key_file_set_value(pending_, group != nullptr ? group : section, name != nullptr ? name : key,
                         value);
    g_free(name);
    g_free(group);
  }
  if (single) EndWrites();
}

void IniFileProfile::EndWrites() {
  batching_ = false;
  if (pending_ == nullptr) return;
  gsize length = 0;
  gchar* data = g_key_file_to_data(pending_, &length, nullptr);
  g_key_file_free(pending_);
  pending_ = nullptr;
  GString* text = TranslateLines(data, length, UnmarkSemicolonComment);
  g_free(data);
  gchar* folder = g_path_get_dirname(path_);
  g_mkdir_with_parents(folder, 0700);
  // Writes a temporary file beside the profile and renames it over it.
  g_file_set_contents(path_, text->str, static_cast<gssize>(text->len), nullptr);
  g_free(folder);
  g_string_free(text, TRUE);
}
