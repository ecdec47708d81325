/*
 * Builds a compile-time table that pairs raw profile text with the decoded values a load must
 * yield. Many expected rows start from one set of defaults, which small constexpr helpers copy
 * before changing the fields a case is about. The rows pin down that a number outside its range
 * falls back to the default and is not moved to the nearest bound: Correction 8999 gives 1.0075,
 * not 0.9.
 */
#pragma once

// Profile contents and the settings they must load as, shared by the native
// test (INI file) and the wine test (Windows profile functions). Each case
// writes its keys into an empty profile; a null key ends the list.

struct ProfileEntry {
  const char* key;
  const char* value;
};

// Values after scaling, not as the profile stores them: Correction is divided by 10000, SNR and
// Conf by 100 and Amp by 1000, so 11000, 2400, 50 and 20000 load as 1.1, 24.0, 0.5 and 20.0. Rows
// fill this struct by position, so reordering its fields would change their meaning.
struct ExpectedSettings {
  int bandwidth;
  int interleave;
  int integrationLength;
  double correctionFactor;
  float snrThreshold;
  float confidenceThreshold;
  float inputGain;
  bool filterAfterTransmit;
};

struct SettingsCase {
  const char* name;
  const char* section;  // where the entries go
  // Room for the eight keys and the null entry that ends the list; a case with nine keys would
  // leave no place for the terminator.
  ProfileEntry entries[9];
  ExpectedSettings expected;
};

// What a profile without a "Setup" section loads as.
constexpr ExpectedSettings kDefaults{1000, 0, 32, 1.0075, 9.5f, 0.2f, 2.0f, false};

// base is a copy, so kDefaults itself stays unchanged. Assigning to it in a constexpr function
// needs C++14 or later.
constexpr ExpectedSettings With(ExpectedSettings base, int bandwidth, int interleave,
                                int integrationLength) {
  base.bandwidth = bandwidth;
  base.interleave = interleave;
  base.integrationLength = integrationLength;
  return base;
}
// Takes the factor after scaling: the row with 10000 passes 1.0, while rows with a rejected number
// pass the default 1.0075.
constexpr ExpectedSettings WithCorrection(double value) {
  ExpectedSettings s = kDefaults;
  s.correctionFactor = value;
  return s;
}
// Sets all three values, so a row about one key repeats the defaults of the others: Conf=28 is
// expected as 9.5, 0.28 and 2.0.
constexpr ExpectedSettings WithThresholds(float snr, float confidence, float gain) {
  ExpectedSettings s = kDefaults;
  s.snrThreshold = snr;
  s.confidenceThreshold = confidence;
  s.inputGain = gain;
  return s;
}
// The table expects on for the value 1, and off for 2 or a missing key.
constexpr ExpectedSettings WithFilter(bool on) {
  ExpectedSettings s = kDefaults;
  s.filterAfterTransmit = on;
  return s;
}

// clang-format off
constexpr SettingsCase kSettingsCases[] = {
  {"no Setup section", "Other", {{"Bandwidth", "500"}, {nullptr, nullptr}}, kDefaults},
  {"every key valid", "Setup",
   {{"Bandwidth", "2000"}, {"Interleave", "1"}, {"IntegLen", "64"}, {"Correction", "11000"},
    {"SNR", "2400"}, {"Conf", "50"}, {"Amp", "20000"}, {"FilterRXInteg", "1"}, {nullptr, nullptr}},
   {2000, 1, 64, 1.1, 24.0f, 0.5f, 20.0f, true}},
  {"lower bounds", "Setup",
   {{"Bandwidth", "500"}, {"IntegLen", "32"}, {"Correction", "9000"}, {"SNR", "200"}, {"Conf", "10"},
    {"Amp", "200"}, {nullptr, nullptr}},
   {500, 0, 32, 0.9, 2.0f, 0.1f, 0.2f, false}},
  {"Correction 8999", "Setup", {{"Correction", "8999"}, {nullptr, nullptr}}, WithCorrection(1.0075)},
  {"Correction 11001", "Setup", {{"Correction", "11001"}, {nullptr, nullptr}}, WithCorrection(1.0075)},
  {"Correction -1", "Setup", {{"Correction", "-1"}, {nullptr, nullptr}}, WithCorrection(1.0075)},
  {"Correction 10000", "Setup", {{"Correction", "10000"}, {nullptr, nullptr}}, WithCorrection(1.0)},
  {"IntegLen 65", "Setup", {{"IntegLen", "65"}, {nullptr, nullptr}}, kDefaults},
  {"IntegLen 31", "Setup", {{"IntegLen", "31"}, {nullptr, nullptr}}, kDefaults},
  {"Interleave 2", "Setup", {{"Interleave", "2"}, {nullptr, nullptr}}, kDefaults},
  {"Interleave -1", "Setup", {{"Interleave", "-1"}, {nullptr, nullptr}}, kDefaults},
  {"Bandwidth 1500", "Setup", {{"Bandwidth", "1500"}, {nullptr, nullptr}}, kDefaults},
  {"Bandwidth 0", "Setup", {{"Bandwidth", "0"}, {nullptr, nullptr}}, kDefaults},
  {"above the upper bounds", "Setup",
   {{"SNR", "2401"}, {"Conf", "51"}, {"Amp", "20001"}, {nullptr, nullptr}}, kDefaults},
  {"below the lower bounds", "Setup",
   {{"SNR", "199"}, {"Conf", "9"}, {"Amp", "199"}, {nullptr, nullptr}}, kDefaults},
  {"negative gain", "Setup", {{"Amp", "-2000"}, {nullptr, nullptr}}, kDefaults},
  {"gain 24 as written", "Setup", {{"Amp", "24000"}, {nullptr, nullptr}}, kDefaults},
  {"confidence 0.29 as written", "Setup", {{"Conf", "28"}, {nullptr, nullptr}}, WithThresholds(9.5f, 0.28f, 2.0f)},
  {"FilterRXInteg 2", "Setup", {{"FilterRXInteg", "2"}, {nullptr, nullptr}}, WithFilter(false)},
  {"FilterRXInteg 1", "Setup", {{"FilterRXInteg", "1"}, {nullptr, nullptr}}, WithFilter(true)},
  {"FilterRXInteg missing", "Setup", {{"Bandwidth", "500"}, {nullptr, nullptr}}, With(kDefaults, 500, 0, 32)},
  {"sign, blanks and trailing text", "Setup",
   {{"Bandwidth", "+500"}, {"Interleave", "1st"}, {"IntegLen", "40 symbols"}, {nullptr, nullptr}},
   With(kDefaults, 500, 1, 40)},
  {"no digits read as 0", "Setup", {{"Bandwidth", "wide"}, {"IntegLen", "x"}, {nullptr, nullptr}}, kDefaults},
  {"names in another case", "sETUP", {{"bandwidth", "2000"}, {"INTEGLEN", "50"}, {nullptr, nullptr}},
   With(kDefaults, 2000, 0, 50)},
};
// clang-format on
