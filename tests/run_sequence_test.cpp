// Temperature conversion and mode codes of the run sequence.
#include "run_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace {

TEST(RunSequence, FahrenheitToCelsius) {
    const struct {
        int32_t tempF;
        int tempC;
    } cases[] = {
        {77, 25},
        {75, 23},
        {61, 16},
        {86, 30},
        // Outside the range: the nearest end, judged before any narrowing,
        // also where the low 8 bits would look in range (260 and 537 °C).
        {60, 16},
        {87, 30},
        {88, 30},
        {212, 30},
        {500, 30},
        {1000, 30},
        {32, 16},
        {31, 16},
        {0, 16},
        {-40, 16},
        {INT_MIN, 16},
        {INT_MAX, 30},
        {16777217, 30},
    };
    for (const auto& c : cases) EXPECT_EQ(celsiusFromFahrenheit(c.tempF), c.tempC) << c.tempF;
}

TEST(RunSequence, CelsiusEqualsClampedIntegerDivisionUpTo2To24) {
    for (int32_t f = -1000; f < (1 << 24); ++f) {
        const int64_t exact = std::clamp<int64_t>((static_cast<int64_t>(f) - 32) * 5 / 9, 16, 30);
        if (celsiusFromFahrenheit(f) != exact) {
            FAIL() << f;
        }
    }
}

TEST(RunSequence, ExactSetPointsAtTheEndsOfAnInt) {
    const struct {
        int32_t tempF, fahr;
        int celsius, half;
    } cases[] = {
        {INT_MIN, 1, 16, 0}, {INT_MAX, 1, 30, 0}, {INT_MIN, 0, 16, 0}, {INT_MAX, 0, 30, 0},
        {86, 0, 30, 0},      {87, 0, 30, 0},      {-40, 7, 16, 0},     {63, 1, 17, 1},
    };
    for (const auto& c : cases) {
        const SetPoint p = exactSetPoint(c.tempF, c.fahr);
        EXPECT_EQ(p.celsius, c.celsius) << c.tempF << " " << c.fahr;
        EXPECT_EQ(p.halfStep, c.half) << c.tempF << " " << c.fahr;
    }
}

TEST(RunSequence, ModeCodes) {
    const struct {
        int32_t mode;
        int code;
    } cases[] = {{'c', 3}, {'h', 2}, {'f', 5}, {'d', 4}, {'a', 1},
                 {'C', 1}, {-1, 1},  {0, 1},   {255, 1}, {'x', 1}};
    for (const auto& c : cases) EXPECT_EQ(modeCodeOf(c.mode), c.code) << c.mode;
}

TEST(RunSequence, RawTimingTraceLayout) {
    int list[15];
    for (int i = 0; i < 15; ++i) list[i] = i + 1;
    const struct {
        int count;
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "1\n"},
        {14, "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14\n\n"},
        {15, "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, \n15\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        traceRawTiming(list, c.count);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << c.count;
    }
}

}  // namespace
