// The setup dialog's own logic: the gain slider in both directions and the
// text of its edit fields.
#include "ui/setup_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/field_text.h"

namespace {

// Each slider position, the gain OK gives for it (the decimal values are the
// 32-bit floats nearest to -4/6 ... 24), and the position shown again for
// that gain.
struct SliderRow {
  int position;
  float gainOnOk;
};
const SliderRow kSliderTable[] = {
    {0, -0.6666667f}, {1, -0.5f}, {2, -0.33333334f}, {3, -0.16666667f}, {4, 1.0f},
    {5, 6.0f},        {6, 12.0f}, {7, 18.0f},        {8, 24.0f},
};

TEST(GainSlider, EveryPositionGivesItsGainAndShowsAgainAtItself) {
  for (const SliderRow& row : kSliderTable) {
    SCOPED_TRACE(row.position);
    EXPECT_EQ(GainFromSliderPosition(row.position), row.gainOnOk);
    EXPECT_EQ(GainSliderPosition(row.gainOnOk), row.position);
  }
  // The negative gains are exactly x/6 rounded once to single precision.
  for (int x = -4; x < 0; ++x)
    EXPECT_EQ(GainFromSliderPosition(4 + x), static_cast<float>(x / 6.0)) << x;
}

// Gains that come from the profile rather than from the slider.
struct ShownRow {
  float gain;
  int position;
};
const ShownRow kShownTable[] = {
    {2.0f, 4},   {1.0001f, 4}, {5.999f, 4}, {6.0f, 5},
    {11.99f, 5}, {12.0f, 6},   {18.0f, 7},  {23.99f, 7},
    {24.0f, 8},  {30.0f, 8},   {1e30f, 8},  {0.2f, 5},
    {0.5f, 7},   {0.9f, 8},    {0.1f, 4},   {0.0f, 4},
    {-0.5f, 1},  {-1.0f, 0},   {-1e30f, 0}, {std::numeric_limits<float>::quiet_NaN(), 4},
};

TEST(GainSlider, GainsFromTheSettingsShowAtTheirPositionWithinTheSlidersEnds) {
  for (const ShownRow& row : kShownTable) {
    EXPECT_EQ(GainSliderPosition(row.gain), row.position) << "gain " << row.gain;
  }
}

TEST(GainSlider, OkWithoutTouchingTheSliderGivesThePositionsGain) {
  // The default 2.0 comes back as unity; 0.5 sits at 7 and comes back as 18;
  // 30 sits at the end and comes back as 24.
  struct {
    float shown;
    float back;
  } const cases[] = {{2.0f, 1.0f}, {0.5f, 18.0f}, {30.0f, 24.0f}, {6.0f, 6.0f}, {24.0f, 24.0f}};
  for (const auto& c : cases)
    EXPECT_EQ(GainFromSliderPosition(GainSliderPosition(c.shown)), c.back) << c.shown;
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
