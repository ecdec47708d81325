/*
 * Turns a stream of 16-bit samples into spectrum frames, averages them into rows and draws the
 * rows as a PNG spectrogram. Preset sizes the buffers for a sample rate and has to come before
 * Process, which feeds both the rows and a running sum over all frames. When the rows grow too
 * many, pairs are averaged, so a long recording keeps a bounded picture at a coarser time scale.
 * DetectBandwidth works from the running sum, Render from the rows, and both leave the state
 * unchanged.
 */
#include "tools/waterfall.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/command_error.h"
#include "tools/mt63_band.h"

namespace {

constexpr double kBinHz = 8.0;
constexpr int kBandwidths[] = {2000, 1000, 500};
// A band counts as occupied when its upper part is this far above the floor.
constexpr double kOccupiedRatio = 4.0;
constexpr double kAxisTickHz = 500.0;

struct Colour {
  double r, g, b;
};

// Dark blue through red and yellow to white as the level rises from 0 to 1.
Colour Palette(double level) {
  level = std::clamp(level, 0.0, 1.0);
  static const Colour stops[] = {
      {0.0, 0.0, 0.15}, {0.1, 0.1, 0.6}, {0.8, 0.1, 0.3}, {1.0, 0.8, 0.0}, {1.0, 1.0, 1.0}};
  // Five stops make four equal segments: level 0.3 gives x = 1.2, so segment 1 at f = 0.2, or
  // (0.24, 0.1, 0.54). The limit of 3 keeps stops[i + 1] inside the array at level 1, where f
  // becomes 1.
  const double x = level * 4.0;
  const int i = std::min(3, static_cast<int>(x));
  const double f = x - i;
  return {stops[i].r + (stops[i + 1].r - stops[i].r) * f,
          stops[i].g + (stops[i + 1].g - stops[i].g) * f,
          stops[i].b + (stops[i + 1].b - stops[i].b) * f};
}

// Both ends are rounded down to a bin: with 8 Hz bins, 550 to 700 Hz takes bins 68 to 87. Bin 0,
// the constant offset, is left out, and an empty range gives 0.
double Mean(const std::vector<double>& v, double binHz, double fromHz, double toHz) {
  const int from = std::max(1, static_cast<int>(fromHz / binHz));
  const int to = std::min(static_cast<int>(v.size()) - 1, static_cast<int>(toHz / binHz));
  double sum = 0.0;
  for (int k = from; k <= to; ++k) sum += v[static_cast<std::size_t>(k)];
  return to >= from ? sum / (to - from + 1) : 0.0;
}

}  // namespace

int Waterfall::Preset(double rate) {
  if (spectrum_.Preset(rate, kBinHz) != 0) return -1;
  shownHz_ = std::min(kHighestHz, rate / 2.0);
  shownBins_ = std::min(spectrum_.bins(), static_cast<int>(shownHz_ / spectrum_.binHz()) + 1);
  rows_.clear();
  accumulating_.assign(static_cast<std::size_t>(shownBins_), 0.0);
  accumulated_ = 0;
  framesPerRow_ = 1;
  total_.assign(static_cast<std::size_t>(spectrum_.bins()), 0.0);
  frames_ = 0;
  return 0;
}

void Waterfall::Merge() {
  // Too many rows for one picture: two rows become one, for all that follow too.
  std::vector<std::vector<float>> merged;
  // Both rows average the same number of frames, so equal weights keep a true mean. An odd last
  // row would be dropped, but Process calls this at kMostRows, 1200, which leaves 600 rows and
  // loses none.
  for (std::size_t i = 0; i + 1 < rows_.size(); i += 2) {
    std::vector<float> row(rows_[i].size());
    for (std::size_t k = 0; k < row.size(); ++k) row[k] = 0.5f * (rows_[i][k] + rows_[i + 1][k]);
    merged.push_back(std::move(row));
  }
  rows_.swap(merged);
  framesPerRow_ *= 2;
}

void Waterfall::Process(const std::int16_t* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!spectrum_.Push(samples[i] / 32768.0f)) continue;
    const std::vector<double>& frame = spectrum_.frame();
    for (std::size_t k = 0; k < total_.size(); ++k) total_[k] += frame[k];
    ++frames_;
    for (std::size_t k = 0; k < accumulating_.size(); ++k) accumulating_[k] += frame[k];
    // Frames left over when the input ends never reach a row, though total_ has them.
    if (++accumulated_ < framesPerRow_) continue;
    std::vector<float> row(accumulating_.size());
    for (std::size_t k = 0; k < row.size(); ++k)
      row[k] = static_cast<float>(accumulating_[k] / framesPerRow_);
    rows_.push_back(std::move(row));
    std::fill(accumulating_.begin(), accumulating_.end(), 0.0);
    accumulated_ = 0;
    if (static_cast<int>(rows_.size()) >= kMostRows) Merge();
  }
}

int Waterfall::DetectBandwidth() const {
  if (frames_ == 0) return 0;
  const double binHz = spectrum_.binHz();
  std::vector<double> levels(
      total_.begin() + 1,
      total_.begin() + std::min<std::size_t>(total_.size(), static_cast<std::size_t>(shownBins_)));
  if (levels.empty()) return 0;
  std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 4),
                   levels.end());
  // The lower quartile serves as the noise level, which a signal filling half of the shown bins
  // does not lift. total_ holds sums, not means, but that cancels out because only ratios are
  // compared.
  const double floor = levels[levels.size() / 4];
  // Widest first, because a wide signal also fills the narrower bands: with the band bottom at 500
  // Hz, the 500 test looks at 550 to 700 and 800 to 950 Hz, which a 2000 signal covers too. Both
  // parts must stand out, so a narrow signal in one is not enough; silence gives 0 > 0 and matches
  // nothing.
  for (int bandwidth : kBandwidths) {
    const double upper = Mean(total_, binHz, kMt63BandBottomHz + 0.6 * bandwidth,
                              kMt63BandBottomHz + 0.9 * bandwidth);
    const double lower = Mean(total_, binHz, kMt63BandBottomHz + 0.1 * bandwidth,
                              kMt63BandBottomHz + 0.4 * bandwidth);
    if (upper > kOccupiedRatio * floor && lower > kOccupiedRatio * floor) return bandwidth;
  }
  return 0;
}

void Waterfall::Render(const std::string& path, double bandLowHz, double bandHighHz,
                       const std::string& label) const {
  // At least one row, so that a recording with no rows still gets a surface and no division by
  // zero below.
  const int rowCount = std::max(1, rows());
  const int plotWidth = static_cast<int>(std::lround(shownHz_ * kPixelsPerHz));
  const int plotHeight = std::max(kLeastPlotHeight, rowCount);
  const int width = kPlotLeft + plotWidth + kRightMargin;
  const int height = kPlotTop + plotHeight + kBottomMargin;

  // Levels in dB between a floor (the quietest fifth) and the loudest.
  std::vector<float> all;
  for (const auto& row : rows_) all.insert(all.end(), row.begin() + 1, row.end());
  double floorDb = -100.0, topDb = 0.0;
  if (!all.empty()) {
    std::nth_element(all.begin(), all.begin() + static_cast<long>(all.size() / 5), all.end());
    floorDb = 10.0 * std::log10(std::max(1e-20, static_cast<double>(all[all.size() / 5])));
    topDb = 10.0 * std::log10(std::max(
                       1e-20, static_cast<double>(*std::max_element(all.begin(), all.end()))));
    // A span of at least 20 dB keeps the divisor of the palette level above zero and stops
    // near-uniform noise from being spread over the full colour range.
    if (topDb < floorDb + 20.0) topDb = floorDb + 20.0;
  }

  cairo_surface_t* spectrogram =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, shownBins_), rowCount);
  // cairo wants a flush before its pixels are touched directly and a mark_dirty afterwards, or it
  // may draw from stale content.
  cairo_surface_flush(spectrogram);
  unsigned char* pixels = cairo_image_surface_get_data(spectrogram);
  const int stride = cairo_image_surface_get_stride(spectrogram);
  for (int y = 0; y < rowCount; ++y) {
    for (int k = 0; k < shownBins_; ++k) {
      const double power =
          y < rows() ? rows_[static_cast<std::size_t>(y)][static_cast<std::size_t>(k)] : 0.0;
      const double db = 10.0 * std::log10(std::max(1e-20, power));
      const Colour c = Palette((db - floorDb) / (topDb - floorDb));
      // The stride counts bytes and may exceed the row's width, so it is added before the cast to
      // 32-bit pixels.
      auto* pixel = reinterpret_cast<std::uint32_t*>(pixels + y * stride) + k;
      *pixel = static_cast<std::uint32_t>(std::lround(c.r * 255)) << 16 |
               static_cast<std::uint32_t>(std::lround(c.g * 255)) << 8 |
               static_cast<std::uint32_t>(std::lround(c.b * 255));
    }
  }
  cairo_surface_mark_dirty(spectrogram);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // Bin k covers k·binHz: stretch the bins to the plot's Hz scale.
  cairo_save(cr);
  cairo_translate(cr, kPlotLeft, kPlotTop);
  // From here one unit is one bin across and one row down; 8 Hz bins come out 2 pixels wide. The
  // nearest filter below keeps them as sharp blocks instead of blending neighbours.
  cairo_scale(cr, spectrum_.binHz() * kPixelsPerHz, static_cast<double>(plotHeight) / rowCount);
  cairo_set_source_surface(cr, spectrogram, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, shownHz_ / spectrum_.binHz(), rowCount);
  cairo_fill(cr);
  cairo_restore(cr);

  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, kPlotLeft - 0.5, kPlotTop - 0.5, plotWidth + 1, plotHeight + 1);
  cairo_stroke(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  char text[64];
  for (double hz = 0.0; hz <= shownHz_ + 1e-9; hz += kAxisTickHz) {
    const double x = kPlotLeft + hz * kPixelsPerHz;
    cairo_move_to(cr, x, kPlotTop + plotHeight);
    cairo_line_to(cr, x, kPlotTop + plotHeight + 6);
    cairo_stroke(cr);
    std::snprintf(text, sizeof text, "%.0f", hz);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text, &extents);
    cairo_move_to(cr, x - extents.width / 2, kPlotTop + plotHeight + 20);
    cairo_show_text(cr, text);
  }
  cairo_move_to(cr, kPlotLeft + plotWidth / 2.0 - 40, kPlotTop + plotHeight + 40);
  cairo_show_text(cr, "frequency, Hz");

  const double seconds = rowCount * secondsPerRow();
  const double steps[] = {1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1200, 3600};
  double step = steps[0];
  // Takes the first step that gives at most ten intervals: 45 s gets 5 s, since 45 / 2 is above
  // 10. Beyond ten hours the last step, 3600, stays.
  for (double s : steps) {
    step = s;
    if (seconds / s <= 10.0) break;
  }
  for (double t = 0.0; t <= seconds + 1e-9; t += step) {
    const double y = kPlotTop + t / seconds * plotHeight;
    cairo_move_to(cr, kPlotLeft - 6, y);
    cairo_line_to(cr, kPlotLeft, y);
    cairo_stroke(cr);
    std::snprintf(text, sizeof text, "%.0f s", t);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text, &extents);
    cairo_move_to(cr, kPlotLeft - 10 - extents.width, y + 4);
    cairo_show_text(cr, text);
  }

  if (bandLowHz >= 0.0) {
    // The band: a green line at each edge through the plot, joined above it.
    const double left = kPlotLeft + bandLowHz * kPixelsPerHz;
    const double right = kPlotLeft + bandHighHz * kPixelsPerHz;
    cairo_set_source_rgb(cr, 0.0, 0.9, 0.0);
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, left, kPlotTop + plotHeight);
    cairo_line_to(cr, left, kPlotTop - 12);
    cairo_line_to(cr, right, kPlotTop - 12);
    cairo_line_to(cr, right, kPlotTop + plotHeight);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, left + 4, kPlotTop - 18);
    cairo_show_text(cr, label.c_str());
  }
  cairo_destroy(cr);
  cairo_surface_destroy(spectrogram);

  // The temporary sits in the target's directory, so the rename stays on one file system and
  // replaces an old picture in one step; the process id keeps concurrent runs apart.
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  const cairo_status_t status = cairo_surface_write_to_png(surface, temporary.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    unlink(temporary.c_str());
    throw CommandError("cannot write '" + path + "': " + cairo_status_to_string(status));
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    throw CommandError("cannot write '" + path + "': it cannot be put in place");
  }
}
