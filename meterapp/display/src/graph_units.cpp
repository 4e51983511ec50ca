// The graph's time axis, unit conversions, label formats and automatic scale.
// Pure functions: no widgets, no locks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "graph.h"
#include "graph_internal.h"

// Rows run from 60 s to 86400 s of history; the middle column is 1, 60 or 3600, the seconds in the
// unit the label names.
const graphScaleX_t scalesX[kGraphTimeRows] = {
    {60, 1, "seconds"},    {120, 1, "seconds"},   {240, 1, "seconds"},   {480, 1, "seconds"},
    {900, 60, "minutes"},  {1800, 60, "minutes"}, {3600, 60, "minutes"}, {7200, 60, "minutes"},
    {14400, 60, "minutes"}, {28800, 3600, " hours "}, {57600, 3600, " hours "}, {86400, 3600, " hours "},
};

namespace {

// The graph columns of the power display's range rows.
constexpr GraphRangeFormat kRangeRows[] = {
    {"mW", 0, 1000.0F}, {"mW", 0, 1000.0F}, {"mW", 0, 1000.0F}, {"mW", 0, 1000.0F},
    {"W", 3, 1.0F},     {"W", 3, 1.0F},     {"W", 2, 1.0F},     {"W", 1, 1.0F},
    {"kW", 4, 0.001F},  {"kW", 3, 0.001F},  {"kW", 2, 0.001F},
};

// A null label matches nothing, so callers fall through to their default unit.
bool isLabel(const char* label, const char* wanted) { return label != nullptr && std::strcmp(label, wanted) == 0; }

}  // namespace

int graphTimeRow_forSampleCount(std::uint32_t samples) {
  for (int i = 0; i < kGraphTimeRows; ++i) {
    // The axis widens only once the samples pass a row's span by a tenth: row 0 gives 60 + 6 - 1 =
    // 65, so 64 samples stay on row 0 and 65 move to row 1.
    const std::uint32_t limit = scalesX[i].maxSeconds + scalesX[i].maxSeconds / 10 - 1;
    if (samples < limit) return i;
  }
  return kGraphTimeRows - 1;
}

// Rows past the last index, 10, reuse that kW row at 2 decimals, so any row number yields a
// format.
GraphRangeFormat graphRange_format(std::uint32_t row) { return kRangeRows[std::min<std::uint32_t>(row, 10)]; }

// Converts only when the stored and wanted units differ: 20 dBm becomes 100 mW, 100 mW becomes 20
// dBm, and 0.000001 mW or less becomes the -60 dBm floor.
double getGraphPowerValueInCorrectUnits(double value, GraphScaleUnit_t storedUnit, bool isdBm) {
  if (!isdBm && storedUnit == graphScale_dBm) return std::pow(10.0, value / 10.0);
  if (isdBm && storedUnit == graphScale_mW) return value > 0.000001 ? 10.0 * std::log10(value) : -60.0;
  return value;
}

double getPowerInCorrectUnits(double watts, bool isdBm) {
  // A gap in the history (NaN) stays a gap: it must not be drawn at the floor.
  if (!isdBm || std::isnan(watts)) return watts;
  // The +30 turns dBW into dBm, so 1 W gives 30 dBm and 0.001 W gives 0; 1e-9 W or less is drawn
  // at -60.
  return watts > 0.000000001 ? 10.0 * std::log10(watts) + 30.0 : -60.0;
}

void getUnitForGraphScale(char* buffer, std::size_t size, bool isdBm, std::uint32_t scaleRow) {
  if (isdBm) {
    std::snprintf(buffer, size, "Power (dBm)");
  } else {
    std::snprintf(buffer, size, "Power (%s)", graphRange_format(scaleRow).displayLabel);
  }
}

// Rounds by scaling to an integer, then drops trailing zeros: -1.2500 at precision 3 gives scaled
// 1250, whole 1, fraction 250, printed as "-1.25".
void graphFormat_trimmed(char* buffer, std::size_t size, double value, std::uint32_t precision) {
  precision = std::min<std::uint32_t>(precision, 6);
  if (!std::isfinite(value)) {
    std::snprintf(buffer, size, "0");
    return;
  }
  long long unit = 1;
  for (std::uint32_t i = 0; i < precision; ++i) unit *= 10;
  // With precision capped at 6 and the magnitude at 1e12, the scaled value stays under 1e18,
  // inside long long.
  const double magnitude = std::min(std::fabs(value), 1e12);
  const long long scaled = std::llround(magnitude * static_cast<double>(unit));
  const long long whole = scaled / unit;
  long long fraction = scaled % unit;
  // A negative value that rounds to zero, such as -0.0004 at precision 3, prints "0", not "-0".
  const char* sign = (value < 0 && scaled != 0) ? "-" : "";
  if (fraction == 0) {
    std::snprintf(buffer, size, "%s%lld", sign, whole);
    return;
  }
  int digits = static_cast<int>(precision);
  // Each dropped zero also drops one digit of width, so %0* keeps the leading zeros: 1.05 at
  // precision 3 has fraction 50, which becomes 5 at width 2, printed "1.05".
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  std::snprintf(buffer, size, "%s%lld.%0*lld", sign, whole, digits, fraction);
}

void formatValueForLabel(char* buffer, std::size_t size, double value_mW, const char* unitLabel,
                         std::uint32_t precision) {
  // "W" divides the mW value by 1000, "kW" by 1e6, and any other label, null included, leaves it
  // unchanged.
  const double divisor = isLabel(unitLabel, "W") ? 1e3 : isLabel(unitLabel, "kW") ? 1e6 : 1.0;
  graphFormat_trimmed(buffer, size, value_mW / divisor, precision);
}

void formatPowerForDisplay(double value, char* buffer, std::size_t size, bool isdBm, std::uint32_t scaleRow) {
  if (isdBm) {
    std::snprintf(buffer, size, "%.2f", value);
    // The same text under every locale.
    if (char* comma = std::strchr(buffer, ','); comma != nullptr) *comma = '.';
    return;
  }
  const GraphRangeFormat row = graphRange_format(scaleRow);
  // Row 4 is "W" at 3 decimals, so 1500 mW prints as "1.5".
  formatValueForLabel(buffer, size, value, row.displayLabel, row.precisionForGraph);
}

// Pads strings of 1 to 4 characters on the left to width 5, "12" becoming "   12", so the buffer
// needs 6 bytes; other lengths are left alone.
void rightJustifyString(char* text) {
  const std::size_t length = std::strlen(text);
  if (length < 1 || length > 4) return;
  const std::size_t pad = 5 - length;
  std::memmove(text + pad, text, length + 1);
  std::memset(text, ' ', pad);
}

// A label other than mW or W, null included, is read as kW here, while getScaleFromSetting reads
// it as mW.
double getSettingFromScale(double value, const char* unitLabel) {
  if (isLabel(unitLabel, "mW")) return value;
  if (isLabel(unitLabel, "W")) return value * 1000.0;
  return value * 1000000.0;
}

double getScaleFromSetting(double value_mW, const char* unitLabel) {
  if (isLabel(unitLabel, "W")) return value_mW / 1000.0;
  if (isLabel(unitLabel, "kW")) return value_mW / 1000000.0;
  return value_mW;
}

// Widens the data by 2.5 percent of its span on each side, then rounds outward to steps of 5 (1
// for dBm): 12 to 38 gives lo 11.35, hi 38.65 and bounds 10 to 40.
GraphAutoRange graphAutoScale_compute(double lowest, double highest, bool isdBm) {
  const double step = isdBm ? 1.0 : 5.0;
  const double floorValue = isdBm ? -60.0 : 0.0;
  if (!std::isfinite(lowest) || !std::isfinite(highest)) return {floorValue, floorValue + step};
  if (lowest > highest) std::swap(lowest, highest);
  const double margin = (highest - lowest) * 0.025;
  const double lo = lowest - margin;
  const double hi = highest + margin;
  double minimum = step * std::floor(lo / step);
  double maximum = step * std::ceil(hi / step);
  // A steady 10 rounds to 10 to 10, so the bounds become 7.5 to 12.5.
  if (maximum - minimum < step) {
    // A steady reading on a step boundary: the rounding alone gives no span,
    // so centre the data in one step.
    minimum = lo - step / 2;
    maximum = hi + step / 2;
  } else if (std::fabs(hi - minimum) < step / 10) {
    minimum -= step / 2;
    maximum -= step / 2;
  } else if (std::fabs(maximum - lo) < step / 10) {
    minimum += step / 2;
    maximum += step / 2;
  }
  if (minimum > maximum) std::swap(minimum, maximum);
  // Clamping to the floor can leave too small a span; the next two lines restore a full step.
  if (minimum < floorValue) minimum = floorValue;
  if (maximum < floorValue) maximum = floorValue + step;
  if (maximum - minimum < step / 10) maximum = minimum + step;
  return {minimum, maximum};
}

// Non-dBm bounds are multiplied by 1000 into mW, so a computed 0 to 5 is stored as 0 to 5000.
GraphSettings_t graphAutoScale_settings(const GraphSettings_t& current, double lowest, double highest, bool isdBm) {
  const GraphAutoRange range = graphAutoScale_compute(lowest, highest, isdBm);
  GraphSettings_t result = current;
  // The limit lines are kept, moved into the unit the bounds are now stored in.
  result.maxLimitLine = getGraphPowerValueInCorrectUnits(current.maxLimitLine, current.unit, isdBm);
  result.minLimitLine = getGraphPowerValueInCorrectUnits(current.minLimitLine, current.unit, isdBm);
  if (isdBm) {
    result.unit = graphScale_dBm;
    result.minPower = range.minimum;
    result.maxPower = range.maximum;
  } else {
    result.unit = graphScale_mW;
    result.minPower = range.minimum * 1000.0;
    result.maxPower = range.maximum * 1000.0;
  }
  return result;
}

GraphSettings_t graphSettings_sanitize(const GraphSettings_t& settings) {
  GraphSettings_t result = settings;
  if (result.unit != graphScale_mW && result.unit != graphScale_dBm) result.unit = graphScale_mW;
  if (result.displayMode != graphModeRaw && result.displayMode != graphModeAverage) result.displayMode = graphModeRaw;
  validateGraphSettings(result);  // also takes a NaN bound as the limit on its side
  return result;
}
