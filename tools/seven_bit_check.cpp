/*
 * Picks the bytes above 127 out of text that comes in pieces and names the characters they form.
 * Add keeps a sequence cut off by the end of a piece in partial_ and puts it before the next one;
 * whatever is complete or malformed goes to Note, which drops repeats. Characters changes no
 * state, so it can be called between pieces.
 */
#include "tools/seven_bit_check.h"

#include <algorithm>
#include <cstdio>

namespace {

// Characters named in the warning; more are counted as "...".
constexpr std::size_t kMostNamed = 12;

// Bytes in a UTF-8 sequence from its first byte; 0 for a byte that starts none.
std::size_t SequenceLength(unsigned char lead) {
  // C0 and C1 could begin only overlong forms, and F5 up only points beyond U+10FFFF, so they
  // start nothing.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  return text;
}

std::string Described(const std::string& character) {
  if (character.size() == 1) return Hex(static_cast<unsigned char>(character[0]));
  const auto lead = static_cast<unsigned char>(character[0]);
  // The mask strips the length bits: for C3 A9 it is 1F, leaving 3, and 3 shifted by 6 joined with
  // 29 hex gives U+00E9.
  unsigned long point = lead & (0x7Fu >> character.size());
  for (std::size_t i = 1; i < character.size(); ++i)
    point = (point << 6) | (static_cast<unsigned char>(character[i]) & 0x3Fu);
  char code[16];
  std::snprintf(code, sizeof code, " (U+%04lX)", point);
  return character + code;
}

}  // namespace

void SevenBitCheck::Note(const std::string& character) {
  if (std::find(seen_.begin(), seen_.end(), character) == seen_.end()) seen_.push_back(character);
}

void SevenBitCheck::Add(const std::string& piece) {
  const std::string text = partial_ + piece;
  partial_.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = SequenceLength(byte);
    std::size_t have = 1;
    while (have < length && i + have < text.size() &&
           Continuation(static_cast<unsigned char>(text[i + have])))
      ++have;
    if (length > 0 && have < length && i + have == text.size()) {
      partial_ = text.substr(i);  // completed, or not, by the next piece
      return;
    }
    if (length > 0 && have == length) {
      Note(text.substr(i, length));
      i += length;
    } else {
      // Only the first byte is given up, so a valid character right after a broken sequence is
      // still recognised.
      Note(text.substr(i, 1));
      ++i;
    }
  }
}

std::string SevenBitCheck::Characters() const {
  std::vector<std::string> all = seen_;
  for (char c : partial_) all.emplace_back(1, c);  // a sequence the text ended inside
  std::string list;
  for (std::size_t i = 0; i < all.size() && i < kMostNamed; ++i)
    list += (i == 0 ? "" : ", ") + Described(all[i]);
  if (all.size() > kMostNamed) list += ", ...";
  return list;
}
