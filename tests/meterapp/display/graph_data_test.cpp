// The power history: capacity, moving averages, extremes and their edges.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include "graph.h"

namespace {

// Builds a heap store and calls CGraphData_create with the asked filter width. Widths are clamped
// to the range 2 to 64, so a request of 70 gives 64.
std::unique_ptr<CGraphData> makeStore(std::uint32_t width) {
  auto sut = std::make_unique<CGraphData>();
  CGraphData_create(sut.get(), width);
  return sut;
}

// Sample i gets the value f(i). The tests pass captureless lambdas, which convert to this plain
// function pointer.
void addSamples(CGraphData* d, std::uint32_t n, float (*f)(std::uint32_t)) {
  for (std::uint32_t i = 0; i < n; ++i) CGraphData_addItem(d, f(i));
}

// A store that was never created (all zero, as the channel stores are
// before start-up creates them) keeps samples but has no averages.
TEST(GraphDataTest, AStoreNotYetCreatedHasNoAverages) {
  // make_unique<T>() value-initializes the object. With no user-provided constructor that
  // zero-fills it, matching the never-created state the test needs.
  auto sut = std::make_unique<CGraphData>();
  for (int i = 0; i < 5; ++i) CGraphData_addItem(sut.get(), 1.0F);
  EXPECT_EQ(CGraphData_getCount(sut.get(), RawData), 5U);
  EXPECT_EQ(CGraphData_getCount(sut.get(), AveragedData), 0U);
  EXPECT_EQ(CGraphData_getFilterWidth(sut.get()), 0U);
  EXPECT_TRUE(std::isnan(CGraphData_getFilterItem(sut.get(), 0).power));
}

TEST(GraphDataTest, TheStoreDoesNotWrapOnceFull) {
  auto sut = makeStore(10);
  // The value of each sample equals its index, so any raw item can be checked against its own
  // position.
  addSamples(sut.get(), kGraphRawCapacity, [](std::uint32_t i) { return static_cast<float>(i); });
  ASSERT_EQ(CGraphData_getCount(sut.get(), RawData), 86463U);
  CGraphData_addItem(sut.get(), -5.0F);  // the 86464th sample
  EXPECT_EQ(CGraphData_getCount(sut.get(), RawData), 86463U);
  EXPECT_FLOAT_EQ(CGraphData_getRawItem(sut.get(), 86462).power, 86462.0F);
  // Reading one past the last sample does not fail. It returns an item with NaN power and a zero
  // timestamp.
  EXPECT_TRUE(std::isnan(CGraphData_getRawItem(sut.get(), 86463).power));
  EXPECT_EQ(CGraphData_getRawItem(sut.get(), 86463).timestamp, 0U);
  // A store of n samples with width w holds n - w + 1 averages: 86463 - 10 + 1 = 86454. The last
  // one, at index 86453, covers raw samples 86453 to 86462. Those values are consecutive, so their
  // mean is (first + last) / 2.
  EXPECT_EQ(CGraphData_getCount(sut.get(), AveragedData), 86463U - 10 + 1);
  // The newest average covers the last ten samples.
  EXPECT_FLOAT_EQ(CGraphData_getFilterItem(sut.get(), 86463 - 10).power, (86453.0F + 86462.0F) / 2);
}

TEST(GraphDataTest, TheFirstAverageNeedsAFullFilterWidth) {
  auto sut = makeStore(10);
  // Values 1 to 9 are one sample short of the width of ten.
  addSamples(sut.get(), 9, [](std::uint32_t i) { return static_cast<float>(i + 1); });
  EXPECT_EQ(CGraphData_getCount(sut.get(), AveragedData), 0U);
  EXPECT_TRUE(std::isnan(CGraphData_getFilterItem(sut.get(), 0).power));
  EXPECT_TRUE(std::isnan(CGraphData_getItem(sut.get(), 0, AveragedData).power));
  // Without an average the extremes are the raw ones, so the scale has finite bounds.
  EXPECT_FLOAT_EQ(CGraphData_getMinValue(sut.get(), AveragedData), 1.0F);
  EXPECT_FLOAT_EQ(CGraphData_getMaxValue(sut.get(), AveragedData), 9.0F);

  CGraphData_addItem(sut.get(), 10.0F);
  ASSERT_EQ(CGraphData_getCount(sut.get(), AveragedData), 1U);
  const GraphDataItem first = CGraphData_getItem(sut.get(), 0, AveragedData);
  // (1 + 2 + ... + 10) / 10 = 5.5. An average takes the timestamp of the first raw sample it
  // covers.
  EXPECT_FLOAT_EQ(first.power, 5.5F);
  EXPECT_EQ(first.timestamp, CGraphData_getRawItem(sut.get(), 0).timestamp);
  EXPECT_TRUE(std::isnan(CGraphData_getFilterItem(sut.get(), 1).power));
}

TEST(GraphDataTest, TheAveragedExtremesIncludeTheNewestAverage) {
  auto sut = makeStore(2);
  // With width 2 the three averages are (1+1)/2, (1+1)/2 and (1+10)/2.
  for (float p : {1.0F, 1.0F, 1.0F, 10.0F}) CGraphData_addItem(sut.get(), p);
  // Averages 1, 1, 5.5: the last one is the maximum.
  EXPECT_EQ(CGraphData_getCount(sut.get(), AveragedData), 3U);
  EXPECT_FLOAT_EQ(CGraphData_getMaxValue(sut.get(), AveragedData), 5.5F);
  EXPECT_FLOAT_EQ(CGraphData_getMinValue(sut.get(), AveragedData), 1.0F);
  EXPECT_FLOAT_EQ(CGraphData_getMaxValue(sut.get(), RawData), 10.0F);

  // The new average is (10 + -20) / 2 = -5, which becomes both the averaged minimum and, at -20,
  // the raw minimum.
  CGraphData_addItem(sut.get(), -20.0F);  // averages ..., -5
  EXPECT_FLOAT_EQ(CGraphData_getMinValue(sut.get(), AveragedData), -5.0F);
  EXPECT_FLOAT_EQ(CGraphData_getMinValue(sut.get(), RawData), -20.0F);
}

TEST(GraphDataTest, ExtremesCoverTheShownDayOnly) {
  auto sut = makeStore(2);
  // Samples below index 86400 alternate 1, 2. All later samples are 100 and fall outside the shown
  // day.
  addSamples(sut.get(), kGraphRawCapacity, [](std::uint32_t i) { return i < 86400 ? 1.0F + (i % 2) : 100.0F; });
  EXPECT_FLOAT_EQ(CGraphData_getMaxValue(sut.get(), RawData), 2.0F);
  EXPECT_FLOAT_EQ(CGraphData_getMinValue(sut.get(), RawData), 1.0F);
  // The 86400th average is drawn and covers the 86401st raw sample.
  EXPECT_FLOAT_EQ(CGraphData_getMaxValue(sut.get(), AveragedData), (2.0F + 100.0F) / 2);
  // At width 64 each average spans 32 ones and 32 twos, so every average is 1.5 and so is the
  // minimum.
  CGraphData_setFilterWidth(sut.get(), 64);
  EXPECT_FLOAT_EQ(CGraphData_getMinValue(sut.get(), AveragedData), 1.5F);
}

TEST(GraphDataTest, NaNSamplesAreIgnoredAndAnEmptyStoreHasNoExtremes) {
  auto sut = makeStore(4);
  // An empty store reports NaN for both extremes, in both modes.
  EXPECT_TRUE(std::isnan(CGraphData_getMinValue(sut.get(), RawData)));
  EXPECT_TRUE(std::isnan(CGraphData_getMaxValue(sut.get(), AveragedData)));
  // A NaN sample is dropped rather than stored as a gap, so the count does not move.
  CGraphData_addItem(sut.get(), NAN);
  EXPECT_EQ(CGraphData_getCount(sut.get(), RawData), 0U);
  CGraphData_addItem(sut.get(), 3.0F);
  CGraphData_addItem(sut.get(), NAN);
  EXPECT_EQ(CGraphData_getCount(sut.get(), RawData), 1U);
}

TEST(GraphDataTest, AGapTakesItsSecondAndIsLeftOutOfTheExtremes) {
  auto sut = makeStore(2);
  CGraphData_addItem(sut.get(), 4.0F);
  // Unlike a dropped NaN sample, a gap after a reading is stored: NaN power with a real timestamp.
  CGraphData_addGap(sut.get());
  CGraphData_addItem(sut.get(), 6.0F);
  CGraphData_addItem(sut.get(), 8.0F);
  // The gap holds the second between the two readings on the time axis.
  ASSERT_EQ(CGraphData_getCount(sut.get(), RawData), 4U);
  EXPECT_FLOAT_EQ(CGraphData_getRawItem(sut.get(), 0).power, 4.0F);
  EXPECT_TRUE(std::isnan(CGraphData_getRawItem(sut.get(), 1).power));
  EXPECT_NE(CGraphData_getRawItem(sut.get(), 1).timestamp, 0U);
  EXPECT_FLOAT_EQ(CGraphData_getRawItem(sut.get(), 2).power, 6.0F);
  // An average over a gap is a gap, never a number made up of half a window.
  ASSERT_EQ(CGraphData_getCount(sut.get(), AveragedData), 3U);
  // The width-2 windows are [4, gap], [gap, 6] and [6, 8]. Only the last gives a number, 7.
  EXPECT_TRUE(std::isnan(CGraphData_getFilterItem(sut.get(), 0).power));
  EXPECT_TRUE(std::isnan(CGraphData_getFilterItem(sut.get(), 1).power));
  EXPECT_FLOAT_EQ(CGraphData_getFilterItem(sut.get(), 2).power, 7.0F);
  EXPECT_FLOAT_EQ(CGraphData_getMinValue(sut.get(), RawData), 4.0F);
  EXPECT_FLOAT_EQ(CGraphData_getMaxValue(sut.get(), RawData), 8.0F);
  // Widening the window recomputes the averages with the gap in them.
  CGraphData_setFilterWidth(sut.get(), 3);
  // At width 3 both windows, [4, gap, 6] and [gap, 6, 8], hold the gap. With no finite average
  // left, the averaged minimum is NaN.
  EXPECT_TRUE(std::isnan(CGraphData_getFilterItem(sut.get(), 1).power));
  EXPECT_TRUE(std::isnan(CGraphData_getMinValue(sut.get(), AveragedData)));
}

TEST(GraphDataTest, AHistoryBeginsWithASampleAndGapsHaveNoExtremes) {
  auto sut = makeStore(2);
  // A gap in an empty store is discarded.
  CGraphData_addGap(sut.get());
  EXPECT_EQ(CGraphData_getCount(sut.get(), RawData), 0U);
  CGraphData_addItem(sut.get(), 2.0F);
  for (int i = 0; i < 3; ++i) CGraphData_addGap(sut.get());
  // One reading plus the three gaps that follow it makes four entries.
  EXPECT_EQ(CGraphData_getCount(sut.get(), RawData), 4U);
  EXPECT_FLOAT_EQ(CGraphData_getMinValue(sut.get(), RawData), 2.0F);
  CGraphData_setFilterWidth(sut.get(), 2);
  // Every average has a gap in it: no extremes to fit a range to.
  EXPECT_TRUE(std::isnan(CGraphData_getMinValue(sut.get(), AveragedData)));
  EXPECT_TRUE(std::isnan(CGraphData_getMaxValue(sut.get(), AveragedData)));
  CGraphData_reset(sut.get());
  EXPECT_TRUE(std::isnan(CGraphData_getMinValue(sut.get(), RawData)));
  EXPECT_TRUE(std::isnan(CGraphData_getMaxValue(sut.get(), RawData)));
}

TEST(GraphDataTest, SetFilterWidthClampsAndRecomputesEveryAverage) {
  auto sut = makeStore(2);
  addSamples(sut.get(), 20, [](std::uint32_t i) { return static_cast<float>(i * i); });
  // Each case pairs an asked width with the width the store keeps. Requests below 2 become 2 and
  // requests above 64 become 64.
  const struct {
    std::uint32_t asked;
    std::uint32_t width;
  } cases[] = {{5, 5}, {1, 2}, {0, 2}, {100, 64}, {64, 64}, {20, 20}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    CGraphData_setFilterWidth(sut.get(), c.asked);
    EXPECT_EQ(CGraphData_getFilterWidth(sut.get()), c.width);
    // If the width exceeds the 20 samples there are no averages, as with 64. Width 20 gives
    // exactly one.
    const std::uint32_t expected = 20 >= c.width ? 20 - c.width + 1 : 0;
    ASSERT_EQ(CGraphData_getCount(sut.get(), AveragedData), expected);
    for (std::uint32_t s = 0; s < expected; ++s) {
      double sum = 0;
      // Rebuilds each window's mean from the squares, so every average is checked after each width
      // change.
      for (std::uint32_t i = s; i < s + c.width; ++i) sum += static_cast<double>(i * i);
      EXPECT_FLOAT_EQ(CGraphData_getFilterItem(sut.get(), s).power, static_cast<float>(sum / c.width));
    }
    EXPECT_TRUE(std::isnan(CGraphData_getFilterItem(sut.get(), expected).power));
  }
  // New samples go on with the new width.
  CGraphData_setFilterWidth(sut.get(), 4);
  CGraphData_addItem(sut.get(), 0.0F);
  // The last width in the loop was 3. After setting 4 and adding a 21st sample, average 17 covers
  // raw samples 17 to 20: 289, 324, 361 and 0.
  EXPECT_FLOAT_EQ(CGraphData_getFilterItem(sut.get(), 17).power, (289.0F + 324.0F + 361.0F + 0.0F) / 4);
}

TEST(GraphDataTest, CreateAndResetEmptyTheStore) {
  auto sut = makeStore(70);
  // The asked width of 70 is clamped to 64 at creation.
  EXPECT_EQ(CGraphData_getFilterWidth(sut.get()), 64U);
  addSamples(sut.get(), 100, [](std::uint32_t) { return 2.0F; });
  CGraphData_reset(sut.get());
  EXPECT_EQ(CGraphData_getCount(sut.get(), RawData), 0U);
  EXPECT_EQ(CGraphData_getCount(sut.get(), AveragedData), 0U);
  EXPECT_TRUE(std::isnan(CGraphData_getRawItem(sut.get(), 0).power));
  EXPECT_EQ(CGraphData_getFilterWidth(sut.get()), 64U);  // the width stays
  CGraphData_addItem(sut.get(), 7.0F);
  EXPECT_FLOAT_EQ(CGraphData_getRawItem(sut.get(), 0).power, 7.0F);
}

TEST(GraphDataTest, CopyItemsStopsAtTheEnd) {
  auto sut = makeStore(3);
  addSamples(sut.get(), 10, [](std::uint32_t i) { return static_cast<float>(i); });
  GraphDataItem out[16];
  // Ten samples from index 4 leaves 6 to copy, even though the buffer holds 16.
  EXPECT_EQ(CGraphData_copyItems(sut.get(), 4, RawData, out, 16), 6U);
  EXPECT_FLOAT_EQ(out[0].power, 4.0F);
  // Width 3 over ten samples gives 8 averages. out[4] is (4+5+6)/3 = 5.
  EXPECT_EQ(CGraphData_copyItems(sut.get(), 0, AveragedData, out, 5), 5U);
  EXPECT_FLOAT_EQ(out[4].power, 5.0F);
  // Starting at index 8, equal to the averaged count, copies nothing.
  EXPECT_EQ(CGraphData_copyItems(sut.get(), 8, AveragedData, out, 16), 0U);
  EXPECT_EQ(CGraphData_copyItems(sut.get(), 99, RawData, out, 16), 0U);
}

// The sampler appends while the display reads: every average the reader
// sees matches the raw samples it covers.
TEST(GraphDataTest, ReadersSeeWholeAveragesWhileTheSamplerWrites) {
  auto sut = makeStore(4);
  // The writer fills the whole store while this thread polls. The jthread would also join when it
  // is destroyed.
  std::jthread writer([&] {
    for (std::uint32_t i = 0; i < kGraphRawCapacity; ++i) CGraphData_addItem(sut.get(), static_cast<float>(i % 8));
  });
  bool done = false;
  do {
    // done is read before n, so the pass that sees a full store still checks the final average
    // before the loop ends.
    done = CGraphData_getCount(sut.get(), RawData) == kGraphRawCapacity;
    const std::uint32_t n = CGraphData_getCount(sut.get(), AveragedData);
    // In a do-while, continue jumps to the loop condition, so the loop keeps polling until the
    // store is full.
    if (n == 0) continue;
    const GraphDataItem last = CGraphData_getFilterItem(sut.get(), n - 1);
    // An average the reader can see must already be complete, never a NaN placeholder.
    ASSERT_FALSE(std::isnan(last.power));
    // Average n - 1 covers raw samples n - 1 to n + 2, so this first raw value fixes the four
    // expected values.
    const float first = CGraphData_getRawItem(sut.get(), n - 1).power;
    // Four consecutive values of i % 8 starting at `first`.
    double expected = 0;
    for (int k = 0; k < 4; ++k) expected += static_cast<int>(first + static_cast<float>(k)) % 8;
    ASSERT_FLOAT_EQ(last.power, static_cast<float>(expected / 4));
  } while (!done);
  writer.join();
  // Average 100 covers raw samples 100 to 103, whose values are 100 % 8 = 4 through 7.
  EXPECT_FLOAT_EQ(CGraphData_getFilterItem(sut.get(), 100).power, 5.5F);  // (4 + 5 + 6 + 7) / 4
}

}  // namespace
