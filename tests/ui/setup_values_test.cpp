// The setup dialog's own logic: the gain slider in both directions and the
// text of its edit fields.
#include "ui/setup_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "module/ini_file_profile.h"
#include "module/settings_store.h"
#include "tests/module/profile_test_support.h"
#include "ui/field_text.h"

namespace {

// Each slider position, the gain it gives (about 2 × 10^((4 - p) / 4): 5 dB
// a step around the default 2.0) and the integer the profile stores for it
// (× 1000, truncated), all within the 200 to 20000 a load keeps.
struct SliderRow {
  int position;
  float gain;
  const char* stored;
};
const SliderRow kSliderTable[] = {
    {0, 20.0f, "20000"}, {1, 11.246f, "11246"}, {2, 6.326f, "6326"},
    {3, 3.558f, "3558"}, {4, 2.0f, "2000"},     {5, 1.125f, "1125"},
    {6, 0.632f, "632"},  {7, 0.356f, "356"},    {8, 0.2f, "200"},
};

// Position → gain → profile → reload → position: every position comes back
// at itself, with a gain the load keeps, in the order the labels give (most
// gain at the top).
TEST(GainSlider, EveryPositionSurvivesASaveAndAReloadAtItself) {
  TemporaryFolder folder;
  const std::string path = folder.File("KQ_MT63");
  float above = 1e9f;
  for (const SliderRow& row : kSliderTable) {
    SCOPED_TRACE(row.position);
    const float gain = GainAtSliderPosition(row.position);
    EXPECT_FLOAT_EQ(gain, row.gain);
    EXPECT_LT(gain, above) << "ordered as the labels say";
    above = gain;
    // Moved there from another position: the position's own gain.
    const int other = row.position == 0 ? 8 : 0;
    EXPECT_EQ(GainFromSlider(row.position, GainAtSliderPosition(other)), gain);

    ModeSettings settings;
    settings.inputGain = gain;
    IniFileProfile profile(path.c_str());
    ASSERT_EQ(WriteSettings(profile, settings), 0);
    EXPECT_NE(ReadText(path).find(std::string("Amp=") + row.stored + "\n"), std::string::npos)
        << ReadText(path);
    ModeSettings reloaded;
    IniFileProfile again(path.c_str());
    ReadSettings(again, reloaded);
    EXPECT_EQ(reloaded.inputGain, gain) << "the load kept it";
    EXPECT_EQ(GainSliderPosition(reloaded.inputGain), row.position);
    // Opened again and left alone: OK keeps the reloaded gain, and saving
    // it again stores the same integer.
    const float untouched =
        GainFromSlider(GainSliderPosition(reloaded.inputGain), reloaded.inputGain);
    EXPECT_EQ(untouched, reloaded.inputGain);
    reloaded.inputGain = untouched;
    IniFileProfile third(path.c_str());
    ASSERT_EQ(WriteSettings(third, reloaded), 0);
    EXPECT_NE(ReadText(path).find(std::string("Amp=") + row.stored + "\n"), std::string::npos)
        << "saved again: " << ReadText(path);
  }
}

// Gains that come from the profile rather than from the slider show at the
// nearest position on the 5 dB scale, within the slider's ends.
struct ShownRow {
  float gain;
  int position;
};
const ShownRow kShownTable[] = {
    {2.0f, 4},
    {2.6f, 4},
    {2.7f, 3},
    {1.0f, 5},
    {0.5f, 6},
    {0.2f, 8},
    {0.21f, 8},
    {0.1f, 8},
    {20.0f, 0},
    {19.0f, 0},
    {24.0f, 0},
    {1e30f, 0},
    {0.0f, 4},
    {-0.5f, 4},
    {-1e30f, 4},
    {std::numeric_limits<float>::quiet_NaN(), 4},
    {std::numeric_limits<float>::infinity(), 0},
};

TEST(GainSlider, GainsFromTheSettingsShowAtTheNearestPositionWithinTheSlidersEnds) {
  for (const ShownRow& row : kShownTable) {
    EXPECT_EQ(GainSliderPosition(row.gain), row.position) << "gain " << row.gain;
  }
}

TEST(GainSlider, OkWithoutTouchingTheSliderKeepsTheGainTheUserHad) {
  // The default 2.0 stays 2.0, 0.5 stays 0.5, 7.5 (between two positions)
  // stays 7.5; a gain a load would not keep (24, -1) gives its position's.
  struct {
    float shown;
    float back;
  } const cases[] = {{2.0f, 2.0f}, {0.5f, 0.5f}, {7.5f, 7.5f}, {24.0f, 20.0f}, {-1.0f, 2.0f}};
  for (const auto& c : cases)
    EXPECT_EQ(GainFromSlider(GainSliderPosition(c.shown), c.shown), c.back) << c.shown;
}

TEST(FieldText, NumbersShowAsTypedAndReadBack) {
  EXPECT_EQ(FormatFieldDouble(8000 * 1.0075), "8060");
  EXPECT_EQ(FormatFieldDouble(44300.0), "44300");
  EXPECT_EQ(FormatFieldDouble(8060.5), "8060.5");
  EXPECT_EQ(FormatFieldFloat(0.2f), "0.2");
  EXPECT_EQ(FormatFieldFloat(9.5f), "9.5");
  EXPECT_EQ(FormatFieldFloat(-0.16666667f), "-0.166667");
  EXPECT_EQ(FormatFieldUnsigned(4000000000u), "4000000000");

  for (double rate : {8060.0, 44300.0, 8000 * 1.0075, 1.0 / 3.0, 12345.678901234}) {
    double back = 0;
    ASSERT_TRUE(ParseFieldDouble(FormatFieldDouble(rate), back)) << rate;
    EXPECT_NEAR(back, rate, std::fabs(rate) * 1e-14) << rate;
  }
}

// Field texts and what they read as; `ok` false where the dialog must refuse.
struct ParseRow {
  const char* text;
  bool ok;
  double value;
};

TEST(FieldText, FloatFieldsTakeNumbersBetweenBlanksOnly) {
  const ParseRow rows[] = {
      {"9.5", true, 9.5},  {"  12 ", true, 12}, {"+3", true, 3},    {"-0.25", true, -0.25},
      {"1e3", true, 1000}, {".5", true, 0.5},   {"abc", false, 0},  {"9.5x", false, 0},
      {"", false, 0},      {"   ", false, 0},   {"1 2", false, 0},  {"+-1", false, 0},
      {"inf", false, 0},   {"nan", false, 0},   {"1e39", false, 0}, {"0x10", false, 0},
      {"9,5", false, 0},
  };
  for (const ParseRow& row : rows) {
    float value = -7.0f;
    EXPECT_EQ(ParseFieldFloat(row.text, value), row.ok) << '"' << row.text << '"';
    EXPECT_EQ(value, row.ok ? static_cast<float>(row.value) : -7.0f) << '"' << row.text << '"';
  }
  double big = 0;
  EXPECT_TRUE(ParseFieldDouble("1e39", big));  // fits a double, not a float
  EXPECT_FALSE(ParseFieldDouble("1e400", big));
}

TEST(FieldText, UnsignedFieldTakesDecimalDigitsOnly) {
  const ParseRow rows[] = {
      {"32", true, 32},
      {" 0 ", true, 0},
      {"1000", true, 1000},
      {"+7", true, 7},
      {"4294967295", true, 4294967295.0},
      {"4294967296", false, 0},
      {"-1", false, 0},
      {"3.5", false, 0},
      {"", false, 0},
      {"x", false, 0},
  };
  for (const ParseRow& row : rows) {
    unsigned int value = 99;
    EXPECT_EQ(ParseFieldUnsigned(row.text, value), row.ok) << '"' << row.text << '"';
    EXPECT_EQ(value, row.ok ? static_cast<unsigned int>(row.value) : 99u) << '"' << row.text << '"';
  }
}

}  // namespace
