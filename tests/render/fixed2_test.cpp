// append_fixed2 against printf's "%.2f": halves on both sides of a tie,
// values whose decimal form lies just below or above a tie, signs, zero,
// tiny and large values, and a sweep of the link and destination
// coordinates a page can have.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "render.h"

namespace {

std::string printf_fixed2(double v) {
    char text[400];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

std::string fixed2(double v) {
    std::string out = "x";  // appended to, not replaced
    append_fixed2(v, &out);
    return out.substr(1);
}

TEST(Fixed2, WritesWhatPrintfWrites) {
    const double values[] = {
        0, -0.0, 1, 12, 749.6, 743.54, 792,
        0.125, 0.375, 0.625, 2.5, 1.005, 2.675, 0.005, 0.015, 0.045, 1234.565,  // ties and near-ties
        0.994999, 0.995, 0.9950001, 9.995, 99.995, 999.995,                      // carries into the whole part
        -0.001, -0.004999, -0.005, -0.006, -12.345,                              // "-0.00" and negative values
        1e-300, std::numeric_limits<double>::denorm_min(), 0.004999999999999999,
        4503599627370495.5, 1e14 + 0.125, 999999999999999.9, 1e15, 1e300,        // up to and past the exact range
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    };
    for (double v : values) EXPECT_EQ(fixed2(v), printf_fixed2(v)) << v;
    EXPECT_EQ(fixed2(std::nan("")), printf_fixed2(std::nan("")));
}

TEST(Fixed2, EveryCoordinateOfAPage) {
    // Hundredths, eighths and thousandths of a point across an A4 page, and
    // the same scaled as pages are scaled to fit.
    for (int k = 0; k <= 120000; ++k) {
        for (double v : {k / 100.0, k / 8.0, k / 1000.0, k * 0.94117647 / 100.0, k * (8.5 / 17.4) / 37.0}) {
            ASSERT_EQ(fixed2(v), printf_fixed2(v)) << v;
        }
    }
}

}  // namespace
