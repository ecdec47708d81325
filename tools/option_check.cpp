/*
 * Builds CLI11 validators for numeric ranges and word lists, and turns CLI11 parse errors into one
 * plain sentence. A validator here returns an empty string to accept a value and a message to
 * refuse it, and leaves the value itself unchanged. The rewording searches the text of CLI11's own
 * messages, so it depends on their wording and falls back to the original text where an expected
 * phrase is not found.
 */
#include "tools/option_check.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

std::string Number(double x) {
  std::ostringstream text;
  // Stream formatting drops trailing zeros, so 99.9 reads "99.9" where std::to_string would give
  // "99.900000".
  text << x;
  return text.str();
}

std::string After(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  return at == std::string::npos ? text : text.substr(at + marker.size());
}

}  // namespace

CLI::Validator NumberIn(double lowest, double highest, bool whole) {
  const std::string range = Number(lowest) + " to " + Number(highest);
  return CLI::Validator(
      [=](std::string& value) -> std::string {
        // strtod sets errno on a range error but never clears it, so a leftover ERANGE would
        // refuse a good number.
        errno = 0;
        char* end = nullptr;
        const double x = std::strtod(value.c_str(), &end);
        // The end pointer must reach the terminator, so "12x" fails; "inf" and "nan" parse in full
        // and are stopped by isfinite.
        if (value.empty() || end == value.c_str() || *end != '\0' || errno == ERANGE ||
            !std::isfinite(x)) {
          return "'" + value + "' is not a number (it takes " + range + ")";
        }
        if (whole && x != std::floor(x))
          return value + " is not a whole number (it takes " + range + ")";
        if (x < lowest || x > highest) return value + " is out of range: it takes " + range;
        return "";
      },
      range);
}

CLI::Validator OneOf(const std::vector<std::string>& choices) {
  std::string list;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // Choices a, b, c become "a, b or c"; testing i == 0 first keeps a lone choice free of " or ".
    list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  }
  return CLI::Validator(
      [=](std::string& value) -> std::string {
        for (const std::string& choice : choices) {
          if (value == choice) return "";
        }
        return "'" + value + "' is not one of " + list;
      },
      list);
}

std::string PlainParseError(const CLI::ParseError& error, const std::string& command) {
  const std::string what = error.what();
  std::string plain = what;
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    plain = "unknown option or extra argument: " + After(what, "expected: ");
  } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    // The phrase is ten characters long, hence at + 10 below: "--a excludes --b" becomes "--a and
    // --b cannot be given together".
    const std::size_t at = what.find(" excludes ");
    if (at != std::string::npos)
      plain = what.substr(0, at) + " and " + what.substr(at + 10) + " cannot be given together";
  } else if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
    const std::size_t at = what.find(" requires ");
    if (at != std::string::npos)
      plain = what.substr(0, at) + " needs " + what.substr(at + 10) + " as well";
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const std::size_t colon = what.find(':');
    plain = (colon != std::string::npos ? what.substr(0, colon) : what) + " needs a value";
  } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    const std::size_t at = what.find(" is required");
    if (at != std::string::npos) plain = "the " + what.substr(0, at) + " is missing";
  } else if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    plain = "a value is not what the option takes: " + After(what, "convert: ");
  }
  return plain + " (see " + command + " --help)";
}
