// The terminal form of the setup dialog, typed into through a pipe: the same
// values come out as from the dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ui/terminal_setup_form.h"

namespace {

// What one scripted session leaves behind. `result` is what RunSetupForm returned, 1 after OK and
// 2 after cancel or end of input, and `output` is the text the form wrote from start to finish.
struct FormRun {
  int result;
  SetupValues values;
  std::string output;
};

// Types `input` into the form (then ends the input) and collects what it shows.
FormRun RunForm(const std::string& input, const SetupValues& start) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  // The whole script goes into the pipe before anything reads from it, so it has to fit the pipe's
  // buffer; a longer one would block here for good. The scripts below are well under a hundred
  // bytes.
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // With the write end closed, the form reads end of input after the last line. Left open, a
  // script without a closing o or x would keep the form waiting.
  close(in[1]);
  // The form works on a copy of `start`, so a cancelled run can be compared with the values it
  // began with.
  FormRun run{0, start, ""};
  // Drains the output while the form runs. Read only afterwards, an output larger than the pipe's
  // buffer would block the form in its write. The thread touches `run.output` alone, and the
  // caller gets it after the join.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
      run.output.append(buffer, static_cast<size_t>(n));
  });
  run.result = RunSetupForm(in[0], out[1], run.values);
  // Must come before the join: the reader's loop ends when read returns 0, which needs the write
  // end closed.
  close(out[1]);
  reader.join();
  close(in[0]);
  close(out[0]);
  return run;
}

SetupValues DefaultValues() {
  SetupValues v;
  // Shows as 8060. OK reads the field's text back, which is why the tests expect exactly 8060.0
  // and not this product.
  v.soundCardRate = 8000 * 1.0075;
  v.interleaveChoice = 0;
  v.integrationLength = 32;
  // The choices are indexes in the order shown: 0 is 500, 1 is 1000, 2 is 2000. Interleave
  // likewise has 0 for Short (32) and 1 for Long (64).
  v.bandwidthChoice = 1;
  v.snrThreshold = 9.5f;
  v.confidenceThreshold = 0.2f;
  // Slider position 4, the "[4]" looked for in the form's output.
  v.gain = 2.0f;
  v.filterAfterTransmit = true;
  v.sampleRate = 8000.0;
  return v;
}

TEST(TerminalForm, ShowsTheDialogsFieldsAndChoices) {
  const FormRun run = RunForm("x\n", DefaultValues());
  for (const char* text : {"MT63 Setup",
                           "Bandwidth",
                           "( ) 500",
                           "(*) 1000",
                           "( ) 2000",
                           "Interleave",
                           "(*) Short (32)",
                           "( ) Long (64)",
                           "Advanced Settings",
                           "Integration: 32",
                           "Soundcard Freq Correction: 8060 Hz",
                           "Signal to Noise Ratio: 9.5",
                           "Filter RX Integration [x]",
                           "Signal Confidence: 0.2",
                           "Gain",
                           "+24 dB",
                           "[4]",
                           "-24 dB",
                           "0 dB",
                           "OK",
                           "Cancel",
                           "About"}) {
    EXPECT_NE(run.output.find(text), std::string::npos) << text;
  }
}

TEST(TerminalForm, OkTakesTheValuesAsTheDialogWould) {
  // OK untouched: everything as shown, the gain as it was.
  FormRun run = RunForm("o\n", DefaultValues());
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.values.soundCardRate, 8060.0);  // the shown text, read back
  EXPECT_EQ(run.values.integrationLength, 32u);
  EXPECT_EQ(run.values.bandwidthChoice, 1);
  EXPECT_EQ(run.values.interleaveChoice, 0);
  EXPECT_EQ(run.values.snrThreshold, 9.5f);
  EXPECT_EQ(run.values.confidenceThreshold, 0.2f);
  EXPECT_EQ(run.values.gain, 2.0f);
  EXPECT_TRUE(run.values.filterAfterTransmit);

  // Every control changed, values as typed.
  run =
      RunForm("b 2000\ni\nLong (64)\ng 3\nf\nn 48\nr 8300\ns 12.5\nc 0.29\nok\n", DefaultValues());
  // The script mixes the ways to answer: "b 2000" on one line, "i" with its choice on the next
  // line given by its full label, "f" alone to flip the filter from on to off, and "ok" in place
  // of "o".
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.values.bandwidthChoice, 2);
  EXPECT_EQ(run.values.interleaveChoice, 1);
  EXPECT_EQ(run.values.gain, GainAtSliderPosition(3));
  EXPECT_FALSE(run.values.filterAfterTransmit);
  EXPECT_EQ(run.values.integrationLength, 48u);
  EXPECT_EQ(run.values.soundCardRate, 8300.0);
  EXPECT_EQ(run.values.snrThreshold, 12.5f);
  EXPECT_EQ(run.values.confidenceThreshold, 0.29f);
}

TEST(TerminalForm, AFieldThatDoesNotParseKeepsTheFormOpenOnThatField) {
  // "s abc" is taken as typed and fails only at OK. The form then asks for that field, so the next
  // line, "11", is its new text without a letter, and the second "o" succeeds.
  const FormRun run = RunForm("s abc\no\n11\no\n", DefaultValues());
  ASSERT_EQ(run.result, 1);
  EXPECT_NE(run.output.find("Signal to Noise Ratio: Please enter a number."), std::string::npos);
  EXPECT_EQ(run.values.snrThreshold, 11.0f);

  // Corrected to nonsense again and then cancelled: nothing taken.
  const FormRun cancelled = RunForm("n -3\no\nzz\nx\n", DefaultValues());
  EXPECT_EQ(cancelled.result, 2);
  EXPECT_NE(cancelled.output.find("Integration: Please enter"), std::string::npos);
  EXPECT_EQ(cancelled.values.integrationLength, 32u);
}

// Values the next load of the profile would replace: OK keeps the form open
// on the field, naming what it accepts; a value at the edge of the range is
// taken. The form shows each range beside its field.
TEST(TerminalForm, ValuesOutsideWhatALoadKeepsKeepTheFormOpenOnThatField) {
  const struct {
    const char* typed;       // the out-of-range value, then the accepted one
    const char* message;     // what the form says about the first
    const char* shownRange;  // the range beside the field
  } rows[] = {
      {"n 1000\no\n64\n", "Integration: Please enter a number from 32 to 64.", "(32 to 64)"},
      {"n 31\no\n32\n", "Integration: Please enter a number from 32 to 64.", "(32 to 64)"},
      {"r 44300\no\n8800\n", "Soundcard Freq Correction: Please enter a number from 7200 to 8800.",
       "(7200 to 8800)"},
      {"s 200\no\n24\n", "Signal to Noise Ratio: Please enter a number from 2 to 24.", "(2 to 24)"},
      {"s 1.99\no\n2\n", "Signal to Noise Ratio: Please enter a number from 2 to 24.", "(2 to 24)"},
      {"c 2\no\n0.5\n", "Signal Confidence: Please enter a number from 0.1 to 0.5.",
       "(0.1 to 0.5)"},
      {"c 0.05\no\n0.1\n", "Signal Confidence: Please enter a number from 0.1 to 0.5.",
       "(0.1 to 0.5)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    // The rows end after the corrected value, so the "o" added here is the second OK: "s 1.99" is
    // refused at the first, "2" replaces it, and this one returns 1.
    const FormRun run = RunForm(std::string(row.typed) + "o\n", DefaultValues());
    EXPECT_EQ(run.result, 1);
    EXPECT_NE(run.output.find(row.message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(row.shownRange), std::string::npos);
  }
  // Both ends of a range are accepted: 64 and 24 are upper limits, 7200 and 0.1 lower ones.
  const FormRun edges = RunForm("n 64\nr 7200\ns 24\nc 0.1\no\n", DefaultValues());
  ASSERT_EQ(edges.result, 1);
  EXPECT_EQ(edges.values.integrationLength, 64u);
  EXPECT_EQ(edges.values.soundCardRate, 7200.0);
  EXPECT_EQ(edges.values.snrThreshold, 24.0f);
  EXPECT_EQ(edges.values.confidenceThreshold, 0.1f);
  // Out of range and then cancelled: nothing taken.
  const FormRun cancelled = RunForm("s 99\no\n300\nx\n", DefaultValues());
  EXPECT_EQ(cancelled.result, 2);
  EXPECT_EQ(cancelled.values.snrThreshold, 9.5f);
}

TEST(TerminalForm, CancelAndEndOfInputLeaveTheValuesUntouched) {
  // Two scripts change values first, one ending in x and one simply running out; the empty one
  // ends before any command, and the last spells the command out.
  for (const char* input : {"b 500\ng 8\nx\n", "b 500\ns 3\n", "", "cancel\n"}) {
    const FormRun run = RunForm(input, DefaultValues());
    EXPECT_EQ(run.result, 2) << input;
    EXPECT_EQ(run.values.bandwidthChoice, 1) << input;
    EXPECT_EQ(run.values.gain, 2.0f) << input;
    EXPECT_EQ(run.values.snrThreshold, 9.5f) << input;
  }
}

TEST(TerminalForm, AboutPrintsTheAboutBoxAndReturnsToTheForm) {
  const FormRun run = RunForm("a\no\n", DefaultValues());
  EXPECT_EQ(run.result, 1);
  const size_t about = run.output.find(AboutText());
  ASSERT_NE(about, std::string::npos);
  // Searching from the About text onwards skips the form's first showing, which would match even
  // if the form never came back.
  EXPECT_NE(run.output.find("MT63 Setup", about), std::string::npos) << "the form is shown again";
  for (const char* text :
       {"About MT63", "MT63 Version 0.5", "KQ_MT63 mode module for MT63 radio text",
        KQ_MT63_PROJECT_URL, "https://www.sigidwiki.com/wiki/MT63"}) {
    EXPECT_NE(std::string(AboutText()).find(text), std::string::npos) << text;
  }
}

TEST(TerminalForm, RefusesChoicesTheDialogDoesNotOffer) {
  const FormRun run = RunForm("b 1500\ng 9\ni 48\no\n", DefaultValues());
  // A refused choice does not hold up OK as a bad text field does: the earlier value stands, and
  // the form closes with 1.
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.values.bandwidthChoice, 1);
  EXPECT_EQ(run.values.interleaveChoice, 0);
  EXPECT_EQ(run.values.gain, 2.0f);
  EXPECT_NE(run.output.find("Not one of the choices: 1500"), std::string::npos);
  EXPECT_NE(run.output.find("Gain position: 0 to 8"), std::string::npos);
}

}  // namespace
