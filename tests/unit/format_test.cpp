/*
 * Checks the number texts of the progress screen: decimals, megabytes and whole percentages. Each
 * test walks a table of inputs with expected results, and a failing row is reported with its input
 * while the later rows still run. The decimal table is shared by two tests, so the same texts are
 * demanded in the starting locale and in one that writes a comma.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "locale_guard.h"
#include "ui/format.h"
#include "ui/progress_screen.h"

namespace {

const double infinity = std::numeric_limits<double>::infinity();

struct DecimalCase {
    double value;
    std::string text;
};

// The tenth decimal decides: 0.00000000004 rounds to zero and loses its decimals, while
// 0.00000000005 rounds up to one in the tenth place. Negative zero must come out without a sign.
const std::vector<DecimalCase> decimalCases = {
    {1.5, "1.5"},
    {2.0, "2"},
    {1.25, "1.25"},
    {0.1, "0.1"},
    {1.0 / 3, "0.3333333333"},
    {1.123456789012, "1.123456789"},
    {12.00000000004, "12"},
    {-0.0, "0"},
    {0.0, "0"},
    {-1.5, "-1.5"},
    {10, "10"},
    {100.5, "100.5"},
    {0.00000000004, "0"},
    {0.00000000005, "0.0000000001"},
    {2.1, "2.1"},
    {infinity, "+Infinity"},
    {-infinity, "-Infinity"},
    {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    {1e20, "100000000000000000000"},
};

void ExpectDecimalTable() {
    for (const DecimalCase& row : decimalCases) {
        EXPECT_EQ(FormatDecimal(row.value), row.text) << "value: " << row.value;
    }
}

TEST(FormatDecimal, WritesTenDecimalsWithoutTrailingZeros) {
    ExpectDecimalTable();
}

TEST(FormatDecimal, KeepsThePointInADecimalCommaLocale) {
    DecimalCommaLocale locale;
    // Without the comma locale the table would pass and prove nothing, so the test stops here.
    ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is missing (scripts/install-deps.sh makes it)";
    ExpectDecimalTable();
}

struct MegabyteCase {
    int64_t bytes;
    std::string text;
};

TEST(FormatMegabytes, RoundsToTenthsHalvesAwayFromZero) {
    // 52428 bytes are just under 0.05 MB and give 0, and one byte more gives 0.1. 262144 bytes are
    // exactly 0.25 MB, a half that goes up to 0.3, or to -0.3 when negative.
    const std::vector<MegabyteCase> cases = {
        {0, "0"},
        {52428, "0"},
        {52429, "0.1"},
        {262144, "0.3"},
        {1048576, "1"},
        {1572864, "1.5"},
        {123456789, "117.7"},
        {157286400, "150"},
        {-262144, "-0.3"},
        {-52428, "0"},
        {2147483647, "2048"},
        {2147483648LL, "2048"},          // 2 GiB and more: the true megabytes, no wrap
        {5368709120LL, "5120"},
    };
    for (const MegabyteCase& row : cases) {
        EXPECT_EQ(FormatMegabytes(row.bytes), row.text) << "bytes: " << row.bytes;
    }
    // Set only after the table has run, so just the last check sees the comma locale.
    DecimalCommaLocale locale;
    ASSERT_TRUE(locale.active());
    EXPECT_EQ(FormatMegabytes(1572864), "1.5");
}

struct PercentageCase {
    int64_t received;
    int64_t packageBytes;
    int32_t percentage;
};

TEST(ProgressPercentage, DividesThenMultipliesAndTruncates) {
    // The order of the steps shows in the result: 29 / 100 * 100 in doubles is 28.999999999999996,
    // which truncates to 28, where multiplying first would give 29. A result too large for 32 bits
    // stops at the largest int32_t.
    const std::vector<PercentageCase> cases = {
        {29, 100, 28},
        {57, 100, 56},
        {50, 100, 50},
        {100, 100, 100},
        {52428800, 104857600, 50},
        {150, 100, 150},   // above the size: not clamped
        {1, 0, 0},         // size zero: infinite, shows 0
        {0, 0, 0},
        {0, 100, 0},
        {1, 3, 33},
        {2, 3, 66},
        {5, -100, -5},
        {std::numeric_limits<int64_t>::max(), 1, std::numeric_limits<int32_t>::max()},
        {int64_t{1} << 32, int64_t{5} << 32, 20},  // sizes beyond 32 bits
        {int64_t{3} << 30, (int64_t{1} << 32) + 5, 74},
        {int64_t{1} << 62, std::numeric_limits<int64_t>::max(), 50},
    };
    for (const PercentageCase& row : cases) {
        EXPECT_EQ(ProgressPercentage(row.received, row.packageBytes), row.percentage)
            << row.received << " of " << row.packageBytes;
    }
}

}  // namespace
