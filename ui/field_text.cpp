/*
 * Turns the numbers of edit fields into text and back, using to_chars and from_chars for the
 * floating-point formats. The parsers trim blanks, convert, and accept only when the conversion
 * used up the whole rest; on failure they return false and leave the caller's value alone.
 */
#include "ui/field_text.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

const char* const kFieldNumberMessage = "Please enter a number.";
const char* const kFieldUnsignedMessage = "Please enter a whole number of 0 or more.";

namespace {

constexpr int kDoubleDigits = DBL_DIG;  // 15
constexpr int kFloatDigits = FLT_DIG;   // 6

std::string FormatGeneral(double value, int digits) {
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
  // to_chars writes no terminating null, so the end pointer gives the length.
  return std::string(text, result.ptr);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The number between optional blanks, or false when there is none.
bool TrimBlanks(const std::string& text, const char*& first, const char*& last) {
  // Both pointers point into text, which must outlive them.
  first = text.data();
  last = text.data() + text.size();
  while (first < last && IsBlank(*first)) ++first;
  while (last > first && IsBlank(last[-1])) --last;
  return first < last;
}

}  // namespace

std::string FormatFieldDouble(double value) { return FormatGeneral(value, kDoubleDigits); }

std::string FormatFieldFloat(float value) { return FormatGeneral(value, kFloatDigits); }

std::string FormatFieldUnsigned(unsigned int value) { return std::to_string(value); }

bool ParseFieldDouble(const std::string& text, double& value) {
  const char* first;
  const char* last;
  if (!TrimBlanks(text, first, last)) return false;
  if (*first == '+') {  // from_chars takes no plus sign
    ++first;
    // Without this test +-5 would parse as -5.
    if (first == last || *first == '-' || *first == '+') return false;
  }
  double parsed = 0.0;
  const auto result = std::from_chars(first, last, parsed, std::chars_format::general);
  // Out-of-range results, "inf" and "nan" are not numbers a user means here.
  if (result.ec != std::errc() || result.ptr != last || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

bool ParseFieldFloat(const std::string& text, float& value) {
  double parsed = 0.0;
  // The limit comes before the cast, since converting a double beyond the float range is
  // undefined; 1e39 fails here.
  if (!ParseFieldDouble(text, parsed) || std::fabs(parsed) > FLT_MAX) return false;
  value = static_cast<float>(parsed);
  return true;
}

bool ParseFieldUnsigned(const std::string& text, unsigned int& value) {
  const char* first;
  const char* last;
  if (!TrimBlanks(text, first, last)) return false;
  if (*first == '+') ++first;  // a minus sign fails below
  unsigned long long parsed = 0;
  const auto result = std::from_chars(first, last, parsed, 10);
  // Parsing into the wider type lets 4294967296 convert and then fail against a 32-bit maximum;
  // 12.5 fails because parsing stops at the point.
  if (result.ec != std::errc() || result.ptr != last ||
      parsed > std::numeric_limits<unsigned int>::max())
    return false;
  value = static_cast<unsigned int>(parsed);
  return true;
}
