#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/command_error.h"

namespace {

// Links followed before giving up, as the kernel does.
constexpr int kMostLinks = 40;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }
std::string SystemError() { return std::strerror(errno); }

// The temporary file in progress, removed by the handler of any signal that
// would end the tool; only one output is open at a time.
char pendingTemporary[4096] = "";
bool handlersInstalled = false;

// Every signal whose default action ends the process (SIGKILL and SIGSTOP
// cannot be caught).
std::vector<int> TerminatingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,   SIGTRAP,   SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,  SIGUSR2,   SIGPIPE,
                              SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,  SIGVTALRM, SIGPROF,
                              SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}

extern "C" void RemovePendingAndDie(int signalNumber) {
  if (pendingTemporary[0] != '\0') unlink(pendingTemporary);
  // Die of the same signal, so the parent sees what happened: the signal is
  // blocked inside the handler and delivered, with its default action, on return.
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void InstallHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  for (int s : TerminatingSignals()) {
    struct sigaction current {};
    // A signal the caller ignores (nohup, a shell's SIGPIPE) or one another
    // part of the process handles stays as it is.
    if (sigaction(s, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemovePendingAndDie;
    sigfillset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

// Blocks the terminating signals while the pending name and the file on
// disk change together, so no signal sees one without the other.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t all;
    sigemptyset(&all);
    for (int s : TerminatingSignals()) {
      if (s != SIGSEGV && s != SIGBUS && s != SIGFPE && s != SIGILL && s != SIGTRAP)
        sigaddset(&all, s);
    }
    sigprocmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

std::string Directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Follows symbolic links one by one to the path they end at, which may not
// exist. Empty when the chain is too long or unreadable.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::vector<char> target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 4096) +
                             1);
    const ssize_t got = readlink(current.c_str(), target.data(), target.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= target.size()) return "";
    const std::string next(target.data(), static_cast<std::size_t>(got));
    current = next[0] == '/' ? next : Directory(current) + next;
  }
  return "";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path.empty()) throw CommandError("an output file needs a name", kExitUsage);
  if (path == "-") {
    kind_ = Kind::kStandardOutput;
    fd_ = STDOUT_FILENO;
    return;
  }
  struct stat target;
  if (stat(path.c_str(), &target) != 0) {
    if (errno != ENOENT) throw CommandError("cannot write " + Quoted(path) + ": " + SystemError());
    // Absent, or a link to something absent: the file at the chain's end is made.
    const std::string end = FollowLinks(path);
    if (end.empty())
      throw CommandError("cannot write " + Quoted(path) + ": too many symbolic links");
    OpenReplacement(end, false);
    return;
  }
  if (S_ISDIR(target.st_mode))
    throw CommandError("cannot write " + Quoted(path) + ": it is a directory");
  if (S_ISBLK(target.st_mode)) {
    throw CommandError("refusing to write " + Quoted(path) + ": it is a block device (a disk)");
  }
  if (S_ISSOCK(target.st_mode))
    throw CommandError("cannot write " + Quoted(path) + ": it is a socket");
  if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)) {
    OpenInPlace();
    return;
  }
  if (!S_ISREG(target.st_mode))
    throw CommandError("cannot write " + Quoted(path) + ": not a file it can write");
  // Root may write any file, so the mode's write bits decide as well.
  if (access(path.c_str(), W_OK) != 0 || (target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    throw CommandError("refusing to replace " + Quoted(path) + ": it is read-only");
  }
  // The file renamed over must be the one the path names: a link the
  // kernel follows but that names no path (a descriptor of a deleted file)
  // cannot be replaced by a rename.
  const std::string end = FollowLinks(path);
  struct stat atEnd;
  if (end.empty() || lstat(end.c_str(), &atEnd) != 0 || !S_ISREG(atEnd.st_mode) ||
      !SameFile(atEnd, target)) {
    throw CommandError("cannot replace " + Quoted(path) +
                       ": the file it leads to has no name to rename onto");
  }
  OpenReplacement(end, true);
}

OutputFile::~OutputFile() { Abandon(); }

std::string OutputFile::name() const {
  return kind_ == Kind::kStandardOutput ? "standard output" : Quoted(path_);
}

void OutputFile::OpenReplacement(const std::string& finalPath, bool exists) {
  kind_ = Kind::kReplaced;
  finalPath_ = finalPath;
  const std::size_t slash = finalPath.rfind('/');
  const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  std::string pattern = Directory(finalPath) + "." + name + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  InstallHandlers();
  {
    SignalBlock block;
    fd_ = mkstemp(buffer.data());
    if (fd_ < 0) throw CommandError("cannot create " + Quoted(path_) + ": " + SystemError());
    temporaryPath_ = buffer.data();
    std::snprintf(pendingTemporary, sizeof pendingTemporary, "%s", temporaryPath_.c_str());
  }
  // mkstemp makes the file private: a new file gets the usual mode, a
  // replaced one keeps its mode (and, where allowed, its owner).
  struct stat old;
  if (exists && stat(finalPath.c_str(), &old) == 0) {
    fchmod(fd_, old.st_mode & 07777);
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
      if (fchown(fd_, old.st_uid, old.st_gid) != 0) fchmod(fd_, old.st_mode & 0777);
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
  }
}

void OutputFile::OpenInPlace() {
  kind_ = Kind::kInPlace;
  // No O_CREAT and no O_TRUNC: this writes into what is there, never makes a file.
  fd_ = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw CommandError("cannot write " + Quoted(path_) + ": " + SystemError());
  struct stat opened;
  const bool changed =
      fstat(fd_, &opened) != 0 || !(S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode));
  const bool terminal = isatty(fd_) != 0;
  if (changed || terminal) {
    close(fd_);
    fd_ = -1;
    if (terminal)
      throw CommandError("refusing to write sound to " + Quoted(path_) + ": it is a terminal");
    throw CommandError("cannot write " + Quoted(path_) + ": it changed while being opened");
  }
}

void OutputFile::Commit() {
  if (kind_ == Kind::kStandardOutput) return;
  const int fd = fd_;
  fd_ = -1;
  if (kind_ == Kind::kInPlace) {
    if (close(fd) != 0) throw CommandError("cannot write " + Quoted(path_) + ": " + SystemError());
    return;
  }
  if (fsync(fd) != 0 && errno != EINVAL) {
    const std::string reason = SystemError();
    close(fd);
    Abandon();
    throw CommandError("cannot write " + Quoted(path_) + ": " + reason);
  }
  if (close(fd) != 0) {
    const std::string reason = SystemError();
    Abandon();
    throw CommandError("cannot write " + Quoted(path_) + ": " + reason);
  }
  SignalBlock block;
  if (std::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
    const std::string reason = SystemError();
    Abandon();
    throw CommandError("cannot write " + Quoted(path_) + ": " + reason);
  }
  temporaryPath_.clear();
  pendingTemporary[0] = '\0';
}

void OutputFile::Abandon() {
  if (fd_ >= 0 && kind_ != Kind::kStandardOutput) close(fd_);
  fd_ = -1;
  if (temporaryPath_.empty()) return;
  SignalBlock block;
  unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
  pendingTemporary[0] = '\0';
}

void OutputFile::RefuseInput(const std::string& outputPath, const std::string& inputPath) {
  if (outputPath == "-") return;
  struct stat output;
  if (stat(outputPath.c_str(), &output) != 0) return;
  struct stat input;
  const int got = inputPath == "-" ? fstat(STDIN_FILENO, &input) : stat(inputPath.c_str(), &input);
  // Devices and pipes may be both (a terminal, /dev/null): only a file is refused.
  if (got == 0 && S_ISREG(output.st_mode) && SameFile(output, input)) {
    throw CommandError("refusing to write " + Quoted(outputPath) + ": it is the input", kExitUsage);
  }
}
