#pragma once

#include <string>

// How the setup dialog's edit fields show and read numbers, the same on every
// platform: the 64-bit float with 15 significant digits, the 32-bit float
// with 6 (so 0.2f shows as "0.2", not as the binary value it holds), the
// unsigned integer in decimal. Reading accepts blanks around the number and
// nothing else; a value that does not fit its type does not parse. Both
// ignore the C locale, so a host that changed it does not change the fields.

std::string FormatFieldDouble(double value);
std::string FormatFieldFloat(float value);
std::string FormatFieldUnsigned(unsigned int value);

bool ParseFieldDouble(const std::string& text, double& value);
bool ParseFieldFloat(const std::string& text, float& value);
bool ParseFieldUnsigned(const std::string& text, unsigned int& value);

// The messages shown when a field's text does not parse.
extern const char* const kFieldNumberMessage;
extern const char* const kFieldUnsignedMessage;
