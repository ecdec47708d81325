#pragma once

#include <string>
#include <vector>

// Watches text on its way to the transmitter for what MT63 cannot carry:
// it sends the low 7 bits of every byte, so a byte from 128 up arrives as
// another character. Collects each such character once, decoded as UTF-8
// where it is that, for a warning that names them.
class SevenBitCheck {
 public:
  // The next piece of text; a character may be split between pieces.
  void Add(const std::string& piece);
  // Empty when every byte was 7-bit, else the characters, e.g. "é (U+00E9), \xff".
  std::string Characters() const;

 private:
  void Note(const std::string& character);

  std::string partial_;  // the start of a UTF-8 sequence the next piece completes
  std::vector<std::string> seen_;
};
