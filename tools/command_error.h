#pragma once

#include <stdexcept>
#include <string>

// A failure the tool reports as one line on standard error before it exits
// with `exitCode`: 2 for a usage error, 1 for anything else.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message, int exitCode = 1)
      : std::runtime_error(message), exitCode(exitCode) {}
  int exitCode;
};

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
