/*
 * Shows the setup values as a text form on a terminal, applies typed commands to it and stores the
 * result when the user confirms. ShowValues turns the settings into FormControls, and RunSetupForm
 * then loops: it prints FormText, reads one line and acts on it. The settings stay as they were
 * until "o", when TakeValues parses and checks a copy and assigns it in one step if no field
 * fails. A failing field is asked for again and the form is shown once more, so "o" has to be
 * given anew.
 */
#include "ui/terminal_setup_form.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "module/setting_ranges.h"
#include "ui/field_text.h"
#include "ui/setup_texts.h"

namespace {

// The results callers see, with the same numbers as IDOK and IDCANCEL on Windows.
constexpr int kOk = 1;
constexpr int kCancel = 2;

// The form's controls, as the dialog's controls hold them between showing
// the values and OK: edit fields as text, the rest as choices.
struct FormControls {
  std::string rateText;
  std::string integrationText;
  std::string snrText;
  std::string confidenceText;
  int interleaveChoice = -1;  // -1: no button chosen
  int bandwidthChoice = -1;
  int sliderPosition = kGainSliderCentre;
  bool filterChecked = false;
};

// Names only the controls whose text has to be parsed; the choices, the slider and the check box
// cannot fail at OK.
enum class Field { kNone, kRate, kIntegration, kSnr, kConfidence };

// The index in these lists is the choice kept in the settings, so the order matters. The counts 3
// and 2 are written out again in ShowValues, FormText and RunSetupForm and must change with the
// lists.
const char* const kBandwidthTexts[] = {KQ_TEXT_BANDWIDTH_500, KQ_TEXT_BANDWIDTH_1000,
                                       KQ_TEXT_BANDWIDTH_2000};
const char* const kInterleaveTexts[] = {KQ_TEXT_INTERLEAVE_SHORT, KQ_TEXT_INTERLEAVE_LONG};

// A dialog text as a terminal shows it: no mnemonic marker, no trailing
// colon or blanks.
std::string Plain(const char* text) {
  // For example "S&NR : " becomes "SNR : " and then loses blank, colon and blank from its end,
  // leaving "SNR".
  std::string plain;
  for (const char* c = text; *c; ++c)
    if (*c != '&') plain += *c;
  while (!plain.empty() && (plain.back() == ' ' || plain.back() == ':')) plain.pop_back();
  return plain;
}

// With a count of 3, choices 0 to 2 pass, while 3 or -5 become -1, which RadioRow shows as no
// button marked.
int ChoiceOrNone(int choice, int count) { return choice >= 0 && choice < count ? choice : -1; }

// Numbers become text here and TakeValues parses that text again at OK, even for a field nobody
// touched. Of the gain only a slider position is kept, so GainFromSlider needs the settings' own
// gain beside it later.
FormControls ShowValues(const SetupValues& values) {
  FormControls controls;
  controls.rateText = FormatFieldDouble(values.soundCardRate);
  controls.interleaveChoice = ChoiceOrNone(values.interleaveChoice, 2);
  controls.integrationText = FormatFieldUnsigned(values.integrationLength);
  controls.bandwidthChoice = ChoiceOrNone(values.bandwidthChoice, 3);
  controls.snrText = FormatFieldFloat(values.snrThreshold);
  controls.confidenceText = FormatFieldFloat(values.confidenceThreshold);
  controls.sliderPosition = GainSliderPosition(values.gain);
  controls.filterChecked = values.filterAfterTransmit;
  return controls;
}

// What a field accepts, as the form shows it: "32 to 64". Empty where
// nothing is checked (a sound-card rate with no host rate to relate it to).
std::string AcceptedRange(Field field, const SetupValues& values) {
  switch (field) {
    case Field::kRate:
      // Written as a negation so that a NaN rate counts as no host rate too, like zero or a
      // negative one.
      if (!(values.sampleRate > 0.0)) return "";
      // The correction limits are factors, so the host rate turns them into rates: a factor of
      // 1.01 at 8000 would read 8080.
      return FormatFieldDouble(LeastValue(kCorrectionSetting) * values.sampleRate) + " to " +
             FormatFieldDouble(MostValue(kCorrectionSetting) * values.sampleRate);
    case Field::kIntegration:
      return std::to_string(kLeastStoredIntegration) + " to " +
             std::to_string(kMostStoredIntegration);
    case Field::kSnr:
      return FormatFieldDouble(LeastValue(kSnrSetting)) + " to " +
             FormatFieldDouble(MostValue(kSnrSetting));
    case Field::kConfidence:
      return FormatFieldDouble(LeastValue(kConfidenceSetting)) + " to " +
             FormatFieldDouble(MostValue(kConfidenceSetting));
    default:
      return "";
  }
}

// Whether the field's value is one the next load of the profile keeps.
bool WithinRange(Field field, const SetupValues& v) {
  switch (field) {
    case Field::kRate:
      // The ratio of the two rates is checked, not the typed number: 8040 against a host rate of
      // 8000 is tested as 1.005. Without a positive host rate the test passes before the division
      // is reached.
      return !(v.sampleRate > 0.0) ||
             StoredWithinRange(v.soundCardRate / v.sampleRate, kCorrectionSetting);
    case Field::kIntegration:
      return v.integrationLength >= static_cast<unsigned int>(kLeastStoredIntegration) &&
             v.integrationLength <= static_cast<unsigned int>(kMostStoredIntegration);
    case Field::kSnr:
      return StoredWithinRange(v.snrThreshold, kSnrSetting);
    case Field::kConfidence:
      return StoredWithinRange(v.confidenceThreshold, kConfidenceSetting);
    default:
      return true;
  }
}

// With kNone in `field` the take succeeded; otherwise `outOfRange` decides whether the message
// names the accepted range or only the kind of number expected.
struct TakeResult {
  Field field = Field::kNone;  // the first field at fault
  bool outOfRange = false;     // it parses, but lies outside what it accepts
};

// Takes the values in the dialog's exchange order; stops at the first field
// that does not parse or lies outside its range and names it, leaving
// `values` untouched.
TakeResult TakeValues(const FormControls& controls, SetupValues& values) {
  // The copy also carries the host's sampleRate, which has no control but is what the rate check
  // divides by.
  SetupValues taken = values;
  // Each parse has to come before its range check, because WithinRange reads the number just
  // stored in `taken`.
  if (!ParseFieldDouble(controls.rateText, taken.soundCardRate)) return {Field::kRate, false};
  if (!WithinRange(Field::kRate, taken)) return {Field::kRate, true};
  taken.interleaveChoice = controls.interleaveChoice;
  if (!ParseFieldUnsigned(controls.integrationText, taken.integrationLength))
    return {Field::kIntegration, false};
  if (!WithinRange(Field::kIntegration, taken)) return {Field::kIntegration, true};
  taken.bandwidthChoice = controls.bandwidthChoice;
  if (!ParseFieldFloat(controls.snrText, taken.snrThreshold)) return {Field::kSnr, false};
  if (!WithinRange(Field::kSnr, taken)) return {Field::kSnr, true};
  if (!ParseFieldFloat(controls.confidenceText, taken.confidenceThreshold))
    return {Field::kConfidence, false};
  if (!WithinRange(Field::kConfidence, taken)) return {Field::kConfidence, true};
  // The gain the settings had while the slider stands where it was shown.
  taken.gain = GainFromSlider(controls.sliderPosition, values.gain);
  taken.filterAfterTransmit = controls.filterChecked;
  // The only write to the caller's settings, reached after the last check has passed.
  values = taken;
  return {};
}

// Keeps two descriptors that it neither opens nor closes; they must stay open while the form runs.
// Both may be the same one, as in RunTerminalSetup.
class Terminal {
 public:
  Terminal(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {}

  void Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      // A call may take only part of the text, so the loop goes on from `done`: after 10 of 25
      // bytes the next call passes the remaining 15.
      const ssize_t n = write(outputFd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a terminal that went away: the next read ends the form
      done += static_cast<size_t>(n);
    }
  }

  // One line without its end; false at the end of the input.
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      char c;
      // Reading one byte at a time leaves everything after the newline in the descriptor, for the
      // next ReadLine or for whoever reads once the form has ended.
      const ssize_t n = read(inputFd_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      // A last line without a newline still counts: "x" and then the end of the input returns true
      // here, and the next call returns false. A read error is treated like the end.
      if (n <= 0) return !line.empty();
      if (c == '\n') return true;
      if (c != '\r') line += c;
    }
  }

 private:
  int inputFd_;
  int outputFd_;
};

std::string Trim(const std::string& text) {
  // In a blank text `first` reaches `last` and the result is empty. The casts are needed because
  // std::isspace is undefined for negative values, which bytes above 127 can have as plain char.
  size_t first = 0, last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// `texts` must hold at least `count` entries. Two texts A and B with `chosen` 1 give "( ) A   (*)
// B"; a `chosen` of -1 marks none.
std::string RadioRow(const char* const* texts, int count, int chosen) {
  std::string row;
  for (int i = 0; i < count; ++i) {
    row += i == chosen ? "(*) " : "( ) ";
    row += texts[i];
    if (i + 1 < count) row += "   ";
  }
  return row;
}

std::string SliderRow(int position) {
  std::string row = std::string(KQ_TEXT_GAIN_TOP) + " ";
  for (int p = kGainSliderFirst; p <= kGainSliderLast; ++p) {
    const std::string mark = std::to_string(p);
    // For one-digit positions both forms are four characters wide, " [3]" and "  3 ", so the row
    // does not shift when the mark moves.
    row += p == position ? " [" + mark + "]" : "  " + mark + " ";
  }
  row += "  " KQ_TEXT_GAIN_BOTTOM "   (" KQ_TEXT_GAIN_CENTRE " at 4)";
  return row;
}

// "   (32 to 64)" after a field, or nothing where it checks nothing.
std::string RangeNote(Field field, const SetupValues& values) {
  const std::string range = AcceptedRange(field, values);
  return range.empty() ? "" : "   (" + range + ")";
}

// `c` supplies what the controls show; `v` is needed only for the accepted ranges and the gain
// line.
std::string FormText(const FormControls& c, const SetupValues& v) {
  // The texts stand next to plain literals with no operator between them, so the names used this
  // way must stay macros for string literals.
  std::string text = "\n" KQ_TEXT_SETUP_CAPTION "\n";
  text +=
      "  " KQ_TEXT_BANDWIDTH "\n    b) " + RadioRow(kBandwidthTexts, 3, c.bandwidthChoice) + "\n";
  text += "  " KQ_TEXT_INTERLEAVE "\n    i) " + RadioRow(kInterleaveTexts, 2, c.interleaveChoice) +
          "\n";
  text += "  " KQ_TEXT_ADVANCED "\n";
  text +=
      "    n) " KQ_TEXT_INTEGRATION + c.integrationText + RangeNote(Field::kIntegration, v) + "\n";
  text += "    r) " KQ_TEXT_RATE + c.rateText + " " KQ_TEXT_RATE_UNIT + RangeNote(Field::kRate, v) +
          "\n";
  text += "    s) " KQ_TEXT_SNR + c.snrText + RangeNote(Field::kSnr, v) + "\n";
  text += "    f) " KQ_TEXT_FILTER + std::string(c.filterChecked ? " [x]" : " [ ]") + "\n";
  text += "    c) " KQ_TEXT_CONFIDENCE + c.confidenceText + RangeNote(Field::kConfidence, v) + "\n";
  text += "  " + Plain(KQ_TEXT_GAIN) + "\n    g) " + SliderRow(c.sliderPosition) + "\n";
  // Passes the settings' gain along with the slider, as TakeValues does, so the number shown is
  // the one OK would store. The step in the text follows from its ends: 20 to 0.2 is a ratio of
  // 100, or 40 dB, over eight steps.
  text += "       gain " + FormatFieldFloat(GainFromSlider(c.sliderPosition, v.gain)) +
          " (positions 0 to 8: 20 down to 0.2, 5 dB a step)\n";
  text += "  o) " KQ_TEXT_OK "   x) " KQ_TEXT_CANCEL "   a) " + Plain(KQ_TEXT_ABOUT) + "\n";
  text += "Letter, then optionally a value (\"b 2000\", \"g 3\"): ";
  return text;
}

// Index of `word` among the texts (or their leading number, "32" for
// "Short (32)"), or -1.
int FindChoice(const std::string& word, const char* const* texts, int count) {
  // `word` must already be in lower case, since only the texts are lowered here.
  for (int i = 0; i < count; ++i) {
    const std::string text = Lower(texts[i]);
    const size_t open = text.find('(');
    // In "short (32)" the parentheses are at 6 and 9, so the inner part has 9 - 6 - 1 = 2
    // characters: "32".
    const std::string inner =
        open == std::string::npos ? "" : text.substr(open + 1, text.find(')', open) - open - 1);
    // So "short (32)", "short" and "32" all match. Without a parenthesis `open` is npos and substr
    // yields the whole text.
    if (word == text || word == Trim(text.substr(0, open)) || (!inner.empty() && word == inner))
      return i;
  }
  return -1;
}

// Returns a reference, so assigning to the result changes the control. kNone would also lead to
// confidenceText, so callers must pass a real field.
std::string& FieldText(FormControls& c, Field field) {
  switch (field) {
    case Field::kRate:
      return c.rateText;
    case Field::kIntegration:
      return c.integrationText;
    case Field::kSnr:
      return c.snrText;
    default:
      return c.confidenceText;
  }
}

const char* FieldLabel(Field field) {
  switch (field) {
    case Field::kRate:
      return KQ_TEXT_RATE;
    case Field::kIntegration:
      return KQ_TEXT_INTEGRATION;
    case Field::kSnr:
      return KQ_TEXT_SNR;
    default:
      return KQ_TEXT_CONFIDENCE;
  }
}

// Asks for a value when the command line brought none; false at the end of
// the input.
bool ValueOrPrompt(Terminal& terminal, const std::string& given, const std::string& prompt,
                   std::string& value) {
  if (!given.empty()) {
    value = given;
    return true;
  }
  terminal.Write(prompt);
  std::string line;
  if (!terminal.ReadLine(line)) return false;
  // A blank answer is passed on as an empty value; what it means is left to the caller.
  value = Trim(line);
  return true;
}

}  // namespace

const char* AboutText() {
  // The literals join into one constant that lasts as long as the program; callers must not free
  // it.
  return KQ_TEXT_ABOUT_CAPTION "\n  " KQ_TEXT_VERSION "\n  " KQ_TEXT_MODULE_NOTICE
                               "\n  " KQ_TEXT_MAKER_ADDRESS "\n  " KQ_TEXT_MODEM_NOTICE
                               "\n  " KQ_TEXT_MODE_ADDRESS "\n";
}

int RunSetupForm(int inputFd, int outputFd, SetupValues& values) {
  Terminal terminal(inputFd, outputFd);
  FormControls controls = ShowValues(values);
  for (;;) {
    // Printed at the start of each round, so a message from the last command stands above the new
    // form.
    terminal.Write(FormText(controls, values));
    std::string line;
    if (!terminal.ReadLine(line)) return kCancel;
    line = Trim(line);
    if (line.empty()) continue;
    // "b 2000" splits into "b" and "2000". For "f" alone the search gives npos, the whole line is
    // the command and `given` is empty.
    const size_t space = line.find_first_of(" \t");
    const std::string command = Lower(line.substr(0, space));
    const std::string given = space == std::string::npos ? "" : Trim(line.substr(space));
    std::string value;

    if (command == "o" || command == "ok") {
      const TakeResult taken = TakeValues(controls, values);
      const Field failed = taken.field;
      if (failed == Field::kNone) return kOk;
      // As the dialog does: a message, then the focus on the field at fault.
      const std::string message =
          taken.outOfRange ? "Please enter a number from " + AcceptedRange(failed, values) + "."
          : failed == Field::kIntegration ? kFieldUnsignedMessage
                                          : kFieldNumberMessage;
      terminal.Write(Plain(FieldLabel(failed)) + ": " + message + "\n");
      // The empty argument forces the prompt. The answer goes into the control unchecked and is
      // judged at the next "o".
      if (!ValueOrPrompt(terminal, "", FieldLabel(failed), value)) return kCancel;
      FieldText(controls, failed) = value;
    } else if (command == "x" || command == "cancel") {
      return kCancel;
    } else if (command == "a" || command == "about") {
      terminal.Write(std::string("\n") + AboutText());
    } else if (command == "b" || command == "i") {
      const bool bandwidth = command == "b";
      const char* const* texts = bandwidth ? kBandwidthTexts : kInterleaveTexts;
      const int count = bandwidth ? 3 : 2;
      const std::string prompt =
          bandwidth ? "Bandwidth (500, 1000, 2000): " : "Interleave (32, 64): ";
      if (!ValueOrPrompt(terminal, Lower(given), prompt, value)) return kCancel;
      const int choice = FindChoice(Lower(value), texts, count);
      if (choice < 0) {
        terminal.Write("Not one of the choices: " + value + "\n");
      } else {
        (bandwidth ? controls.bandwidthChoice : controls.interleaveChoice) = choice;
      }
    } else if (command == "n" || command == "r" || command == "s" || command == "c") {
      const Field field = command == "n"   ? Field::kIntegration
                          : command == "r" ? Field::kRate
                          : command == "s" ? Field::kSnr
                                           : Field::kConfidence;
      // Fields take any text, as an edit control does; it is read at OK.
      if (!ValueOrPrompt(terminal, given, FieldLabel(field), value)) return kCancel;
      FieldText(controls, field) = value;
    } else if (command == "f") {
      const std::string state = Lower(given);
      if (state.empty())
        controls.filterChecked = !controls.filterChecked;
      else if (state == "on" || state == "1" || state == "x")
        controls.filterChecked = true;
      else if (state == "off" || state == "0")
        controls.filterChecked = false;
      else
        terminal.Write("Filter: on or off\n");
    } else if (command == "g") {
      if (!ValueOrPrompt(terminal, given, "Gain position (0 to 8): ", value)) return kCancel;
      unsigned int position = 0;
      // The limit is tested while the number is still unsigned, so a huge one cannot turn into a
      // valid position through the cast. A refused number leaves the slider where it was.
      if (ParseFieldUnsigned(value, position) &&
          position <= static_cast<unsigned int>(kGainSliderLast))
        controls.sliderPosition = static_cast<int>(position);
      else
        terminal.Write("Gain position: 0 to 8\n");
    } else {
      terminal.Write("Unknown choice: " + command + "\n");
    }
  }
}

int RunTerminalSetup(SetupValues& values) {
  // This path reaches the controlling terminal even where standard input or output is redirected.
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return kCancel;
  const int result = RunSetupForm(tty, tty, values);
  close(tty);
  return result;
}
