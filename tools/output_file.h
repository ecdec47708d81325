#pragma once

#include <string>

// Where one output of the tool goes, chosen by what its path names, so that
// nothing but the file asked for is ever replaced and an output that fails
// leaves the old one as it was:
// - absent, or a regular file the user may write (also at the end of a chain
//   of symbolic links, which stays): written to a temporary file beside the
//   final file and renamed over it by Commit;
// - a character device (other than a terminal) or a FIFO: written in place;
// - "-": standard output, in place;
// - a directory, a read-only file, a block device, a socket or a terminal:
//   refused.
// Until Commit, and on every signal that can be caught, the temporary file
// is removed. Every failure throws CommandError naming the path.
class OutputFile {
 public:
  enum class Kind { kReplaced, kInPlace, kStandardOutput };

  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  // The path for messages: quoted, or "standard output".
  std::string name() const;
  // Flushes, closes (the descriptor must no longer be used) and, for a
  // replaced file, renames the temporary file over the final one.
  void Commit();
  // Removes the temporary file (a no-op for in-place outputs).
  void Abandon();

  // Refuses an output that is the same file as the input at `inputPath`
  // ("-": standard input).
  static void RefuseInput(const std::string& outputPath, const std::string& inputPath);

 private:
  void OpenReplacement(const std::string& finalPath, bool exists);
  void OpenInPlace();

  std::string path_;
  std::string finalPath_;      // the file Commit renames onto (links followed)
  std::string temporaryPath_;  // empty when none is pending
  int fd_ = -1;
  Kind kind_ = Kind::kReplaced;
};
