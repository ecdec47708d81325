#pragma once

// A minimal check harness for the Windows host programs run under wine (the
// native suite uses GoogleTest, which is not cross-built). Each failed check
// prints where and what; the program's exit code is the number of failed
// checks, capped at 100, and it ends with "N passed, N failed".

#include <cmath>
#include <cstdio>
#include <cstring>

namespace wine_check {

struct Tally {
  int passed = 0;
  int failed = 0;
};

inline Tally& Counts() {
  static Tally tally;
  return tally;
}

inline bool Record(bool ok, const char* file, int line, const char* text) {
  if (ok) {
    ++Counts().passed;
  } else {
    ++Counts().failed;
    std::printf("FAILED %s:%d: %s\n", file, line, text);
  }
  return ok;
}

inline int Finish(const char* program) {
  std::printf("%s: %d passed, %d failed\n", program, Counts().passed, Counts().failed);
  std::fflush(stdout);
  return Counts().failed > 100 ? 100 : Counts().failed;
}

}  // namespace wine_check

#define CHECK(condition) wine_check::Record((condition), __FILE__, __LINE__, #condition)

// Integers and doubles, printing both sides when they differ.
#define CHECK_EQ_INT(actual, expected)                                                    \
  do {                                                                                    \
    long long a_ = static_cast<long long>(actual), e_ = static_cast<long long>(expected); \
    if (!wine_check::Record(a_ == e_, __FILE__, __LINE__, #actual " == " #expected))      \
      std::printf("  actual %lld, expected %lld\n", a_, e_);                              \
  } while (0)

// Within an absolute tolerance.
#define CHECK_NEAR(actual, expected, tolerance)                                    \
  do {                                                                             \
    double a_ = (actual), e_ = (expected);                                         \
    if (!wine_check::Record(std::fabs(a_ - e_) <= (tolerance), __FILE__, __LINE__, \
                            #actual " ~ " #expected))                              \
      std::printf("  actual %.17g, expected %.17g\n", a_, e_);                     \
  } while (0)

#define CHECK_TEXT(actual, expected)                                      \
  do {                                                                    \
    const char *a_ = (actual), *e_ = (expected);                          \
    if (!wine_check::Record(std::strcmp(a_, e_) == 0, __FILE__, __LINE__, \
                            #actual " == " #expected))                    \
      std::printf("  actual:\n%s\n  expected:\n%s\n", a_, e_);            \
  } while (0)
