#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

// Checks of option values whose failures read as plain words naming the
// range ("--snr: 200 is out of range: it takes 0 to 99.9"), in place of
// CLI11's own, and the plain rewording of CLI11's other parse errors.

// A number from `lowest` to `highest`; `whole` asks for an integer.
CLI::Validator NumberIn(double lowest, double highest, bool whole = false);
// One of the words (or numbers written as words) listed.
CLI::Validator OneOf(const std::vector<std::string>& choices);

// One line for a parse error of `command` ("mt63 tx"), pointing to its help.
std::string PlainParseError(const CLI::ParseError& error, const std::string& command);
