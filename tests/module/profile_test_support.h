/*
 * Gives tests a scratch directory under /tmp and small helpers that write, read and probe files;
 * the folder object has to outlive any use of the paths it hands out.
 */
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// A private folder for profile files, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/kq_mt63_test.XXXXXX";
    const char* made = mkdtemp(pattern);
    // mkdtemp returns null on failure; path_ is then empty, which tells the destructor to remove
    // nothing.
    path_ = made != nullptr ? made : "";
  }
  ~TemporaryFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  // A copy would delete the same folder a second time, perhaps while it is still in use.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
