// Temperature conversion and mode codes of the run sequence.
#include "run_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "set_point.h"
#include "setting_table.h"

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

// Each setting with words takes exactly their values, and the mode's range
// is its letters, not the alphabet between them.
TEST(SettingTable, ASettingWithWordsKnowsExactlyTheirValues) {
    const struct {
        SettingIndex setting;
        int32_t value;
        bool known;
    } cases[] = {
        {S_MODE, 'a', true},        {S_MODE, 'c', true},  {S_MODE, 'd', true},
        {S_MODE, 'f', true},        {S_MODE, 'h', true},  {S_MODE, 'b', false},
        {S_MODE, 'e', false},       {S_MODE, 'g', false}, {S_MODE, 0, false},
        {S_MODE, 'c' + 256, false}, {S_FAN, 0, true},     {S_FAN, 3, true},
        {S_FAN, 4, false},          {S_FAN, -1, false},   {S_VDIR, 6, true},
        {S_VDIR, 7, false},         {S_HDIR, 0, true},    {S_TEMPF, 61, true},
        {S_TEMPF, 60, false},       {S_TEMPF, 86, true},  {S_TEMPF, 87, false},
        {S_TDISP, 3, true},         {S_TDISP, 4, false},  {S_LIGHT, 2, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settingKnows(settingTable[c.setting], c.value), c.known)
            << settingTable[c.setting].name << " " << c.value;
    // The option reads the same letters, and nothing else.
    for (int letter = 1; letter < 256; ++letter) {
        const char text[] = {static_cast<char>(letter), '\0'};
        int32_t value = 0;
        EXPECT_EQ(settingValue(MODE_LETTER, text, value),
                  settingKnows(settingTable[S_MODE], static_cast<unsigned char>(letter)))
            << letter;
    }
    // A word's frame code names it back.
    for (const SettingIndex s : {S_MODE, S_FAN, S_VDIR, S_HDIR}) {
        const SettingRow& row = settingTable[s];
        for (int i = 0; i < row.words.count; ++i)
            EXPECT_EQ(settingWordOfCode(row, row.words.word[i].frameCode), &row.words.word[i]);
    }
}

// The search for the °F that gives a set point: the nearest to the start
// within the range, the half step only when asked.
TEST(SetPointInverse, FindsTheNearestFahrenheitThatSendsTheSetPoint) {
    const struct {
        SetPoint wanted;
        int32_t fahr;
        SetpointRule rule;
        FahrenheitSearch search;
        int32_t found;
    } cases[] = {
        // 77 and 78 °F both truncate to 25 °C: the lower from below, the
        // start itself when it gives it.
        {{25, 0}, 0, SETPOINT_TRUNCATE, {61, 61, 86, false}, 77},
        {{25, 0}, 0, SETPOINT_TRUNCATE, {78, 61, 86, false}, 78},
        {{25, 0}, 0, SETPOINT_TRUNCATE, {80, 61, 86, false}, 78},
        {{31, 0}, 0, SETPOINT_TRUNCATE, {61, 61, 86, false}, -1},
        // The remote's table in Fahrenheit: the half step decides.
        {{21, 1}, 1, SETPOINT_EXACT, {61, 61, 86, true}, 70},
        {{21, 0}, 1, SETPOINT_EXACT, {61, 61, 86, true}, 69},
        {{21, 1}, 1, SETPOINT_EXACT, {61, 61, 86, false}, 69},
        {{21, 1}, 1, SETPOINT_TRUNCATE, {61, 61, 86, true}, -1},
        // A range of one °F tries that one alone, wherever it lies.
        {{16, 0}, 0, SETPOINT_TRUNCATE, {200, 200, 200, false}, -1},
        {{16, 0}, 0, SETPOINT_TRUNCATE, {-5, -5, -5, false}, -5},
        // No farther than the range is wide: a start far off finds nothing.
        {{30, 0}, 0, SETPOINT_TRUNCATE, {200, 61, 86, false}, -1},
        {{30, 0}, 0, SETPOINT_TRUNCATE, {INT_MAX, 61, 86, false}, -1},
        {{16, 0}, 0, SETPOINT_TRUNCATE, {INT_MIN, INT_MIN, INT_MIN + 3, false}, INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fahrenheitSending(c.wanted, c.fahr, c.rule, c.search), c.found)
            << int{c.wanted.celsius} << "." << int{c.wanted.halfStep} << " from " << c.search.start;
    // The remote's own °F for each of its steps, and none for a step it lacks.
    for (int32_t f = REMOTE_FAHRENHEIT_LOWEST; f <= REMOTE_FAHRENHEIT_HIGHEST; ++f)
        EXPECT_EQ(remoteFahrenheit(exactSetPoint(f, 1)), f);
    EXPECT_EQ(remoteFahrenheit({16, 1}), -1);
    EXPECT_EQ(remoteFahrenheit({31, 0}), -1);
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
