/*
 * Checks the two conversions between IEEE single floats and the sensor's 32-bit word against a
 * fixed table of words. It then probes the edges: zero mantissas, unnormalised mantissas, values
 * below the smallest normal single, denormals, infinities, NaN and values too large to fit. The
 * tests only call two free functions and share no state, so they can run in any order.
 */
#include "sensor_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

struct WordCase {
  float value;
  std::uint32_t word;
};

// Words as the sensor sends them, with the values they stand for.
constexpr WordCase kSensorWords[] = {
    {1.0F, 0x01400000}, {0.5F, 0x00400000},  {-1.0F, 0x01C00000},
    {2.0F, 0x02400000}, {100.0F, 0x07640000}, {-100.0F, 0x079C0000},
    {0.75F, 0x00600000}, {1.0e-3F, 0xF7418937},
};

// Float-to-word must match bit for bit. Word-to-float uses EXPECT_FLOAT_EQ, so it only has to land
// within four units in the last place of the value.
TEST(SensorFloat, KnownWordsConvertBothWays) {
  for (const auto& c : kSensorWords) {
    SCOPED_TRACE(testing::Message() << c.value);
    EXPECT_EQ(floatIeeeToTalvek(c.value), c.word);
    EXPECT_FLOAT_EQ(floatTalvekToIeee(c.word), c.value);
  }
}

TEST(SensorFloat, ZeroMantissaIsPositiveZeroWhateverTheExponent) {
  // EXPECT_EQ treats -0 and +0 as equal, so signbit is what checks that each of these words reads
  // back as positive zero.
  for (std::uint32_t word : {0x00000000U, 0x05000000U, 0x80000000U}) {
    SCOPED_TRACE(word);
    const float v = floatTalvekToIeee(word);
    EXPECT_EQ(v, 0.0F);
    EXPECT_FALSE(std::signbit(v));
  }
  EXPECT_EQ(floatIeeeToTalvek(0.0F), 0U);
  // Negative zero, with its IEEE sign bit set, must still give the same word as positive zero.
  EXPECT_EQ(floatIeeeToTalvek(-0.0F), 0U);
}

TEST(SensorFloat, UnnormalisedMantissaIsNormalised) {
  // 1 * 2^(0 - 23): the single lowest mantissa bit.
  EXPECT_EQ(floatTalvekToIeee(0x00000001), std::ldexp(1.0F, -23));
  EXPECT_EQ(floatTalvekToIeee(0x00FFFFFF), -std::ldexp(1.0F, -23));
  // The most negative mantissa already has bit 23 set: -2^E.
  EXPECT_EQ(floatTalvekToIeee(0x03800000), -8.0F);
}

// Unlike a zero mantissa, underflow keeps the sign: the result is a signed zero rather than a
// denormal.
TEST(SensorFloat, ValuesBelowTheSmallestNormalBecomeSignedZero) {
  const float positive = floatTalvekToIeee(0x80400000);  // 0.5 * 2^-128
  const float negative = floatTalvekToIeee(0x80C00000);
  EXPECT_EQ(positive, 0.0F);
  EXPECT_FALSE(std::signbit(positive));
  EXPECT_EQ(negative, 0.0F);
  EXPECT_TRUE(std::signbit(negative));
  // 2^-126 is the smallest normal single and survives.
  EXPECT_EQ(floatTalvekToIeee(0x83400000), std::numeric_limits<float>::min());
}

TEST(SensorFloat, RoundTripIsExactWhenTheLowestFractionBitIsClear) {
  const float values[] = {1.0F, -1.0F, 3.25F, -0.15625F, 1234.5F, 6.0e-30F, -7.5e20F, 1.0e38F, -2.0e-38F};
  for (float v : values) {
    SCOPED_TRACE(v);
    // Clearing bit 0 of the IEEE pattern picks the neighbouring float whose last fraction bit is
    // clear. For example, 1 + 2^-23 becomes 1.0. Only such values must survive the round trip
    // unchanged.
    const float even = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) & ~1U);
    EXPECT_EQ(floatTalvekToIeee(floatIeeeToTalvek(even)), even);
  }
}

TEST(SensorFloat, RoundTripLosesOnlyTheLowestFractionBit) {
  // The pattern is 1.0 with only the lowest fraction bit set. The round trip must drop that bit
  // and return 1.0, not the next float up.
  const float v = std::bit_cast<float>(0x3F800001U);  // 1 + 2^-23
  EXPECT_EQ(floatTalvekToIeee(floatIeeeToTalvek(v)), 1.0F);
  // Negation flips only the IEEE sign bit, so this checks that the lost bit does not depend on the
  // sign.
  const float n = -v;
  EXPECT_EQ(floatTalvekToIeee(floatIeeeToTalvek(n)), -1.0F);
}

TEST(SensorFloat, DenormalsKeepTheirFraction) {
  const float tiny = std::numeric_limits<float>::denorm_min();
  // The smallest denormal must give a nonzero word rather than being flushed, and its negation
  // must give a different word.
  EXPECT_EQ(floatIeeeToTalvek(tiny), 0x82000001U);
  EXPECT_EQ(floatIeeeToTalvek(-tiny), 0x82FFFFFFU);
}

TEST(SensorFloat, SpecialValuesMapToTheirFixedWords) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  // These are the same words the saturation test expects for plus and minus 2^127, so infinity and
  // the largest finite inputs give the same words once converted.
  EXPECT_EQ(floatIeeeToTalvek(inf), 0x7F7FFFFFU);
  EXPECT_EQ(floatIeeeToTalvek(-inf), 0x7F800001U);
  EXPECT_EQ(floatIeeeToTalvek(std::numeric_limits<float>::quiet_NaN()), 0x00800000U);
  // The largest words read back as the largest finite magnitudes.
  EXPECT_FLOAT_EQ(floatTalvekToIeee(0x7F7FFFFF), std::ldexp(static_cast<float>(0x7FFFFF), 104));
  // Reading the extreme words back must give a finite float, never infinity.
  EXPECT_TRUE(std::isfinite(floatTalvekToIeee(0x7F800001)));
}

TEST(SensorFloat, HugeFiniteValuesSaturateInsteadOfWrapping) {
  // 2^127 needs an exponent of 128, one more than the sensor word holds.
  const float huge = std::ldexp(1.0F, 127);
  EXPECT_EQ(floatIeeeToTalvek(huge), 0x7F7FFFFFU);
  EXPECT_EQ(floatIeeeToTalvek(-huge), 0x7F800001U);
  EXPECT_EQ(floatIeeeToTalvek(std::numeric_limits<float>::max()), 0x7F7FFFFFU);
  // Just below, 2^126 still fits exactly.
  EXPECT_EQ(floatTalvekToIeee(floatIeeeToTalvek(std::ldexp(1.0F, 126))), std::ldexp(1.0F, 126));
}

}  // namespace
