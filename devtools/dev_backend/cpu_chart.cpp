/*
 * Builds the chart as one SVG string: first the frame with its percent lines and time labels, then
 * the points that fall in the last hour. Time maps linearly to x and percent to y inside the
 * margins, and the caller's "now" fixes the right edge. Points are joined in the order given, so
 * the caller must pass them sorted by time.
 */
#include "dev_backend/cpu_chart.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace larkspire::devtools::dev_backend {
namespace {

// The margins leave a plot area of 640 - 44 - 12 = 584 by 180 - 10 - 26 = 144 units; the left one
// holds the percent labels and the bottom one the time labels.
constexpr double kWidth = 640;
constexpr double kHeight = 180;
constexpr double kLeft = 44;
constexpr double kRight = 12;
constexpr double kTop = 10;
constexpr double kBottom = 26;
constexpr auto kSpan = std::chrono::hours(1);

std::string num(double value) {
  std::array<char, 32> text{};
  (void)std::snprintf(text.data(), text.size(), "%.1f", value);
  return text.data();
}

}  // namespace

std::string cpu_chart_svg(const std::vector<CpuPoint>& points, base::Timestamp now) {
  const double plot_w = kWidth - kLeft - kRight;
  const double plot_h = kHeight - kTop - kBottom;
  const base::Timestamp start = now - kSpan;
  const double span_ns = std::chrono::duration<double, std::nano>(kSpan).count();

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" +
                    num(kWidth) + "\" height=\"" + num(kHeight) + "\" viewBox=\"0 0 " +
                    num(kWidth) + " " + num(kHeight) +
                    "\" role=\"img\" aria-label=\"processor usage over the last hour\">"
                    "<title>Processor usage over the last hour</title>";
  for (const int percent : {0, 50, 100}) {
    // SVG's y grows downwards, so the share is inverted: 100% lies at 10, 50% at 82 and 0% at 154.
    const double y = kTop + plot_h * (1 - percent / 100.0);
    svg += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(y) + "\" x2=\"" + num(kLeft + plot_w) +
           "\" y2=\"" + num(y) + "\" stroke=\"#ccc\"/>";
    svg += "<text x=\"" + num(kLeft - 6) + "\" y=\"" + num(y + 4) +
           "\" text-anchor=\"end\" font-size=\"11\">" + std::to_string(percent) + "%</text>";
  }
  const std::array<std::pair<double, const char*>, 3> ticks = {
      {{0, "-60 min"}, {0.5, "-30 min"}, {1, "now"}}};
  for (const auto& [share, text] : ticks) {
    svg += "<text x=\"" + num(kLeft + plot_w * share) + "\" y=\"" + num(kHeight - 8) +
           "\" text-anchor=\"middle\" font-size=\"11\">" + text + "</text>";
  }
  std::string polyline;
  std::size_t drawn = 0;
  for (const CpuPoint& p : points) {
    // Both ends of the window count as inside. NaN must be dropped here, because std::clamp would
    // let it through into the coordinates.
    if (p.collected_at < start || p.collected_at > now || !std::isfinite(p.percent)) continue;
    const double share = std::chrono::duration<double, std::nano>(p.collected_at - start).count() /
                         span_ns;
    // A point 15 minutes old has share 0.75 and lands at x = 44 + 584 * 0.75 = 482; at 25% its y
    // is 118.
    const double x = kLeft + plot_w * share;
    const double y = kTop + plot_h * (1 - std::clamp(p.percent, 0.0, 100.0) / 100);
    polyline += (polyline.empty() ? "" : " ") + num(x) + "," + num(y);
    ++drawn;
  }
  // Counts what was drawn, since a non-empty input may lie wholly outside the window.
  if (drawn == 0) {
    svg += "<text x=\"" + num(kLeft + plot_w / 2) + "\" y=\"" + num(kTop + plot_h / 2) +
           "\" text-anchor=\"middle\" font-size=\"13\">no processor figures in the last "
           "hour</text>";
  } else {
    svg += "<polyline class=\"cpu-line\" fill=\"none\" stroke=\"#1f6feb\" stroke-width=\"2\" "
           "points=\"" + polyline + "\"/>";
    // A line through a single point shows nothing, so that point gets a circle, its centre cut
    // from the one "x,y" pair.
    if (drawn == 1) {
      const auto comma = polyline.find(',');
      svg += "<circle cx=\"" + polyline.substr(0, comma) + "\" cy=\"" +
             polyline.substr(comma + 1) + "\" r=\"3\" fill=\"#1f6feb\"/>";
    }
  }
  svg += "</svg>";
  return svg;
}

}  // namespace larkspire::devtools::dev_backend
