// The per-channel power history: raw samples and their moving averages.
//
// The sampler thread appends once a second while the display thread reads;
// every operation holds the store's mutex for its whole run.
#include <algorithm>
#include <cmath>
#include <limits>

#include "graph.h"
#include "simple_timer.h"

namespace {

// Returned for any read past the stored items and also stored as the marker of a gap; every reader
// that scans values skips it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A width outside [kGraphMinFilterWidth, kGraphMaxFilterWidth] is moved to the nearer bound, so
// averagedCount() and computeAverage() never see a width outside that range.
std::uint32_t clampWidth(std::uint32_t width) {
  return std::clamp(width, kGraphMinFilterWidth, kGraphMaxFilterWidth);
}

// averageData[s] = mean of rawData[s .. s + w - 1], stamped like rawData[s].
void computeAverage(CGraphData& d, std::uint32_t s) {
  // Precondition: s + filterWidth <= count. The sum is kept in double. A gap inside the window
  // makes the mean NaN, so one gap blanks filterWidth consecutive averages. Example: width 3 and
  // raw powers 1, 2, 6 give an average of 3 at s.
  double sum = 0.0;
  for (std::uint32_t i = s; i < s + d.filterWidth; ++i) sum += d.rawData[i].power;
  d.averageData[s].power = static_cast<float>(sum / d.filterWidth);
  d.averageData[s].timestamp = d.rawData[s].timestamp;
}

// The number of complete windows: with 10 samples and width 4 there are 7 averages, starting at 0
// to 6. It is 0 while there are fewer samples than the width.
std::uint32_t averagedCount(const CGraphData& d) {
  return d.filterWidth != 0 && d.count >= d.filterWidth ? d.count - d.filterWidth + 1 : 0;
}

// An index at or past count reads as a gap stamped 0. A reader that races a reset then gets a gap
// rather than an old sample.
GraphDataItem rawItem(const CGraphData& d, std::uint32_t index) {
  if (index < d.count) return d.rawData[index];
  return {kNaN, 0};
}

// Averages at or past averagedCount() read as a gap, even when averageData still holds older
// values.
GraphDataItem filterItem(const CGraphData& d, std::uint32_t index) {
  if (index < averagedCount(d)) return d.averageData[index];
  return {kNaN, 0};
}

// The items an extreme is taken over. Before the first average exists the
// raw samples stand in, so the automatic scale always has finite bounds.
struct Scan {
  const GraphDataItem* items;
  std::uint32_t n;
};
// Both cases are cut to kGraphMaxShownSamples, the same cap CGTKGraphComponent_plot applies, so
// the scale's extremes cover only what can be drawn.
Scan scanOf(const CGraphData& d, GraphDataMode_t mode) {
  if (mode == AveragedData && averagedCount(d) > 0) {
    return {d.averageData.data(), std::min(averagedCount(d), kGraphMaxShownSamples)};
  }
  return {d.rawData.data(), std::min(d.count, kGraphMaxShownSamples)};
}

}  // namespace

// Clears both stores and sets the width under the lock, so an append from the sampler thread waits
// until the store is empty.
void CGraphData_create(CGraphData* instance, std::uint32_t filterWidth) {
  std::lock_guard guard(instance->mutex);
  instance->filterWidth = clampWidth(filterWidth);
  instance->rawData.fill({});
  instance->averageData.fill({});
  instance->count = 0;
}

// Unlike CGraphData_create, this keeps the filter width.
void CGraphData_reset(CGraphData* instance) {
  std::lock_guard guard(instance->mutex);
  instance->rawData.fill({});
  instance->averageData.fill({});
  instance->count = 0;
}

namespace {

void append(CGraphData* instance, float power) {
  // The timestamp is read before the lock is taken, so a wait on the mutex does not move it later.
  const std::uint32_t now = getTime_ms();
  std::lock_guard guard(instance->mutex);
  CGraphData& d = *instance;
  if (std::isnan(power) && d.count == 0) return;  // a history does not begin with a gap
  // Once kGraphRawCapacity samples are held, every further sample and gap is dropped.
  if (d.count >= kGraphRawCapacity) return;  // the store does not wrap
  d.rawData[d.count] = {power, now};
  ++d.count;
  // Each append completes exactly the one window that ends at the new sample. With count 5 and
  // width 3, s = 2 averages raw[2..4].
  if (d.filterWidth != 0 && d.count >= d.filterWidth) computeAverage(d, d.count - d.filterWidth);
}

}  // namespace

// A NaN reading leaves no trace here; only CGraphData_addGap records a gap.
void CGraphData_addItem(CGraphData* instance, float power) {
  if (std::isnan(power)) return;
  append(instance, power);
}

void CGraphData_addGap(CGraphData* instance) { append(instance, kNaN); }

// Every average is rebuilt from the kept raw samples, which costs count × width additions under
// the lock.
void CGraphData_setFilterWidth(CGraphData* instance, std::uint32_t width) {
  std::lock_guard guard(instance->mutex);
  CGraphData& d = *instance;
  d.filterWidth = clampWidth(width);
  d.averageData.fill({});
  const std::uint32_t n = averagedCount(d);
  for (std::uint32_t s = 0; s < n; ++s) computeAverage(d, s);
}

std::uint32_t CGraphData_getFilterWidth(const CGraphData* instance) {
  std::lock_guard guard(instance->mutex);
  return instance->filterWidth;
}

GraphDataItem CGraphData_getRawItem(const CGraphData* instance, std::uint32_t index) {
  std::lock_guard guard(instance->mutex);
  return rawItem(*instance, index);
}

GraphDataItem CGraphData_getFilterItem(const CGraphData* instance, std::uint32_t index) {
  std::lock_guard guard(instance->mutex);
  return filterItem(*instance, index);
}

// Delegates to one of the locked getters, so the mutex is taken once per call.
GraphDataItem CGraphData_getItem(const CGraphData* instance, std::uint32_t index, GraphDataMode_t mode) {
  return mode == RawData ? CGraphData_getRawItem(instance, index) : CGraphData_getFilterItem(instance, index);
}

std::uint32_t CGraphData_getCount(const CGraphData* instance, GraphDataMode_t mode) {
  std::lock_guard guard(instance->mutex);
  return mode == RawData ? instance->count : averagedCount(*instance);
}

float CGraphData_getMinValue(const CGraphData* instance, GraphDataMode_t mode) {
  std::lock_guard guard(instance->mutex);
  const Scan scan = scanOf(*instance, mode);
  bool any = false;
  // Starts at the largest float. If the scan holds only gaps, `any` stays false and NaN is
  // returned.
  float result = std::numeric_limits<float>::max();
  for (std::uint32_t i = 0; i < scan.n; ++i) {
    if (std::isnan(scan.items[i].power)) continue;  // a gap
    result = std::min(result, scan.items[i].power);
    any = true;
  }
  return any ? result : kNaN;
}

float CGraphData_getMaxValue(const CGraphData* instance, GraphDataMode_t mode) {
  std::lock_guard guard(instance->mutex);
  const Scan scan = scanOf(*instance, mode);
  bool any = false;
  float result = std::numeric_limits<float>::min();  // smallest positive normal: powers are not negative
  for (std::uint32_t i = 0; i < scan.n; ++i) {
    if (std::isnan(scan.items[i].power)) continue;  // a gap
    result = std::max(result, scan.items[i].power);
    any = true;
  }
  return any ? result : kNaN;
}

// Copies at most `capacity` items starting at `first`. It returns 0 when `first` is at or past the
// end, which ends drawSamples' chunked loop. The count is limited by the store, not by
// kGraphMaxShownSamples.
std::uint32_t CGraphData_copyItems(const CGraphData* instance, std::uint32_t first, GraphDataMode_t mode,
                                   GraphDataItem* out, std::uint32_t capacity) {
  std::lock_guard guard(instance->mutex);
  const CGraphData& d = *instance;
  const std::uint32_t n = mode == RawData ? d.count : averagedCount(d);
  if (first >= n) return 0;
  const std::uint32_t copied = std::min(n - first, capacity);
  const GraphDataItem* source = mode == RawData ? d.rawData.data() : d.averageData.data();
  std::copy(source + first, source + first + copied, out);
  return copied;
}
