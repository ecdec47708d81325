#include "module/ini_file_profile.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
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
  const bool marked =
      length >= kPrefixLength && std::memcmp(line, kSemicolonCommentPrefix, kPrefixLength) == 0;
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

enum class LoadResult { kLoaded, kMissing, kUnusable, kTooLarge };

// The whole file into `contents` (g_free it), at most kMostProfileBytes.
// Opened without blocking and checked on the open descriptor, so that a
// FIFO or a device swapped in between a check and the read is never read.
LoadResult ReadContents(const char* path, gchar** contents, gsize* length, int* error) {
  *error = 0;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return errno == ENOENT ? LoadResult::kMissing : LoadResult::kUnusable;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *error = EINVAL;
    close(fd);
    return LoadResult::kUnusable;
  }
  if (status.st_size > static_cast<off_t>(kMostProfileBytes)) {
    close(fd);
    return LoadResult::kTooLarge;
  }
  // One byte more than allowed tells a file that grew since fstat.
  gchar* buffer = static_cast<gchar*>(g_malloc(kMostProfileBytes + 1));
  gsize got = 0;
  while (got <= kMostProfileBytes) {
    const ssize_t n = read(fd, buffer + got, kMostProfileBytes + 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      g_free(buffer);
      close(fd);
      return LoadResult::kUnusable;
    }
    if (n == 0) break;
    got += static_cast<gsize>(n);
  }
  close(fd);
  if (got > kMostProfileBytes) {
    g_free(buffer);
    return LoadResult::kTooLarge;
  }
  *contents = buffer;
  *length = got;
  return LoadResult::kLoaded;
}

LoadResult Load(GKeyFile* file, const char* path, int* error) {
  gchar* contents = nullptr;
  gsize length = 0;
  const LoadResult read = ReadContents(path, &contents, &length, error);
  if (read != LoadResult::kLoaded) return read;
  GString* text = TranslateLines(contents, length, MarkSemicolonComment);
  g_free(contents);
  bool parsed =
      g_key_file_load_from_data(file, text->str, text->len, G_KEY_FILE_KEEP_COMMENTS, nullptr);
  g_string_free(text, TRUE);
  return parsed ? LoadResult::kLoaded : LoadResult::kUnusable;
}

// Symlinks this deep are taken as a loop, as the kernel does.
constexpr int kMostLinks = 40;

// The file a write to `path` must replace: `path` with every symlink
// followed, also to a target that does not exist yet. Null for a loop.
// Free with g_free.
char* LinkTarget(const char* path) {
  char* current = g_strdup(path);
  for (int depth = 0; depth < kMostLinks; ++depth) {
    gchar* link = g_file_read_link(current, nullptr);
    if (link == nullptr) return current;  // not a symlink (or absent)
    if (!g_path_is_absolute(link)) {
      gchar* folder = g_path_get_dirname(current);
      gchar* joined = g_build_filename(folder, link, nullptr);
      g_free(folder);
      g_free(link);
      link = joined;
    }
    g_free(current);
    current = link;
  }
  g_free(current);
  errno = ELOOP;
  return nullptr;
}

// Replaces the file at `target` by `text`: written to a temporary file in
// the same folder with the old file's mode and owner, flushed to the disk,
// then renamed over it. -1 with errno and `step` set on failure; the old
// file is then untouched and the temporary file gone.
int ReplaceFile(const char* target, const GString* text, const char** step) {
  struct stat old;
  const bool exists = stat(target, &old) == 0;
  if (!exists && errno != ENOENT) {
    *step = "cannot look at it";
    return -1;
  }
  if (exists && !S_ISREG(old.st_mode)) {
    *step = "not a regular file, so it is left as it is";
    errno = EINVAL;
    return -1;
  }
  // Root may write anything, so a file marked read-only for everyone is
  // checked by its mode as well.
  if (exists && ((old.st_mode & 0222) == 0 || access(target, W_OK) != 0)) {
    *step = "read-only, so it is left as it is";
    errno = EACCES;
    return -1;
  }
  gchar* folder = g_path_get_dirname(target);
  gchar* base = g_path_get_basename(target);
  gchar* temporary = g_strdup_printf("%s/.%s.XXXXXX", folder, base);
  g_free(base);
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  // 0666 less the umask for a new file, as any program creates one.
  const int fd = g_mkstemp_full(temporary, O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    *step = "cannot create a temporary file beside it";
    g_free(temporary);
    return -1;
  }
  int result = 0;
  if (exists) {
    // The owner may not be given away by an ordinary user; the mode may.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Kept as this user's file; the mode below still applies.
    }
    if (fchmod(fd, old.st_mode & 07777) != 0) {
      *step = "cannot give the new file the old one's mode";
      result = -1;
    }
  }
  gsize done = 0;
  while (result == 0 && done < text->len) {
    const ssize_t n = write(fd, text->str + done, text->len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *step = "cannot write the new settings";
      result = -1;
    } else {
      done += static_cast<gsize>(n);
    }
  }
  if (result == 0 && fsync(fd) != 0) {
    *step = "cannot write the new settings";
    result = -1;
  }
  int saved = errno;
  if (close(fd) != 0 && result == 0) {
    *step = "cannot write the new settings";
    result = -1;
    saved = errno;
  }
  if (result == 0 && rename(temporary, target) != 0) {
    *step = "cannot replace it";
    result = -1;
    saved = errno;
  }
  if (result != 0) unlink(temporary);
  g_free(temporary);
  errno = saved;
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
  if (snapshot_ != nullptr) g_key_file_free(snapshot_);
  g_free(path_);
}

void IniFileProfile::Fail(const char* what, const char* reason) {
  failed_ = true;
  std::snprintf(failure_, sizeof failure_, "%s: %s%s%s", path_ != nullptr ? path_ : "(no profile)",
                what, reason[0] != '\0' ? ": " : "", reason);
}

int IniFileProfile::ReadInteger(const char* section, const char* key, int defaultValue) {
  if (path_ == nullptr) return defaultValue;
  if (!snapshotTaken_) {
    snapshotTaken_ = true;
    snapshot_ = g_key_file_new();
    int error = 0;
    if (Load(snapshot_, path_, &error) != LoadResult::kLoaded) {
      g_key_file_free(snapshot_);
      snapshot_ = nullptr;
    }
  }
  if (snapshot_ == nullptr) return defaultValue;
  int result = defaultValue;
  char* group = FindGroup(snapshot_, section);
  char* name = group != nullptr ? FindKey(snapshot_, group, key) : nullptr;
  char* text = name != nullptr ? g_key_file_get_value(snapshot_, group, name, nullptr) : nullptr;
  if (text != nullptr) result = ParseProfileInteger(text);
  g_free(text);
  g_free(name);
  g_free(group);
  return result;
}

void IniFileProfile::BeginWrites() {
  EndWrites();
  batching_ = true;
  failed_ = false;
  failure_[0] = '\0';
  if (path_ == nullptr) return;
  pending_ = g_key_file_new();
  int error = 0;
  const LoadResult loaded = Load(pending_, path_, &error);
  if (loaded == LoadResult::kLoaded || loaded == LoadResult::kMissing) return;
  // Left alone: whatever it holds stays as it is.
  g_key_file_free(pending_);
  pending_ = nullptr;
  if (loaded == LoadResult::kTooLarge) {
    Fail("larger than 64 KB, so it is left as it is", "");
  } else if (error != 0) {
    Fail("cannot be read, so it is left as it is", std::strerror(error));
  } else {
    Fail("cannot be parsed as a profile, so it is left as it is", "");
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

int IniFileProfile::EndWrites() {
  if (!batching_) return failed_ ? -1 : 0;
  batching_ = false;
  // The next read sees what is there after this write, not the old snapshot.
  if (snapshot_ != nullptr) g_key_file_free(snapshot_);
  snapshot_ = nullptr;
  snapshotTaken_ = false;
  if (pending_ == nullptr) return failed_ ? -1 : 0;
  gsize length = 0;
  gchar* data = g_key_file_to_data(pending_, &length, nullptr);
  g_key_file_free(pending_);
  pending_ = nullptr;
  GString* text = TranslateLines(data, length, UnmarkSemicolonComment);
  g_free(data);
  char* target = LinkTarget(path_);
  const char* step = "cannot follow its links";
  if (target == nullptr || ReplaceFile(target, text, &step) != 0) {
    Fail(step, std::strerror(errno));
  }
  g_free(target);
  g_string_free(text, TRUE);
  return failed_ ? -1 : 0;
}
