/*
 * Describes each setting in one row: its name, option letter, default, place in a reset, parsing
 * rule, messages, range and word list. Lookups scan the rows by letter, name or reset place, and
 * the word lists by value or frame code, giving null when nothing matches, except for the reset
 * place. Text from outside goes through settingValue, which parses it, while settingKnows
 * separately judges whether a value is one the setting can take. All tables are constant, so the
 * pointers handed out stay valid.
 */
#include "setting_table.h"

#include <cstring>
#include <iterator>

#include "int_text.h"
#include "set_point.h"

namespace {

const char SAVED[] = "after save_val()\n";

// Each list in the order of its values, which is the order of the bridge's
// lists; a SmartIR file lists the modes in its own order.
constexpr SettingWord modeWords[] = {
    {'a', GREE_MODE_AUTO, "auto", "auto", "auto", 4},
    {'c', GREE_MODE_COOL, "cool", "cool", "cool", 0},
    {'d', GREE_MODE_DRY, "dry", "dry", "dry", 2},
    {'f', GREE_MODE_FAN, "fan", "fan_only", "fan_only", 3},
    {'h', GREE_MODE_HEAT, "heat", "heat", "heat", 1},
};
constexpr SettingWord fanWords[] = {
    {0, 0, "auto", "auto", "auto", 0},
    {1, 1, "1", "low", "low", 1},
    {2, 2, "2", "medium", "mid", 2},
    {3, 3, "3", "high", "high", 3},
};
// A vane's value is its frame code. The null word and the -1 mark columns that vanes lack, so a
// reader of those columns must allow for both.
constexpr SettingWord verticalVaneWords[] = {
    {0, 0, "off", "off", nullptr, -1},          {1, 1, "swing", "swing", nullptr, -1},
    {2, 2, "horiz", "horizontal", nullptr, -1}, {3, 3, "15 deg", "15deg", nullptr, -1},
    {4, 4, "middle", "middle", nullptr, -1},    {5, 5, "30 deg", "30deg", nullptr, -1},
    {6, 6, "down", "down", nullptr, -1},
};
constexpr SettingWord horizontalVaneWords[] = {
    {0, 0, "off", "off", nullptr, -1},       {1, 1, "swing", "swing", nullptr, -1},
    {2, 2, "left", "left", nullptr, -1},     {3, 3, "ml", "middle_left", nullptr, -1},
    {4, 4, "middle", "middle", nullptr, -1}, {5, 5, "mr", "middle_right", nullptr, -1},
    {6, 6, "right", "right", nullptr, -1},
};

// A numbered setting's words are its numbers, every one the frame carries.
static_assert(std::size(fanWords) == GREE_FASTEST_FAN + 1);
static_assert(std::size(verticalVaneWords) == GREE_LAST_VANE + 1);
static_assert(std::size(horizontalVaneWords) == GREE_LAST_VANE + 1);

// The count comes from the array's own type, so it follows when a word is added.
template <size_t N>
constexpr SettingWords listOf(const SettingWord (&words)[N]) {
    static_assert(N <= MOST_SETTING_WORDS);
    return {words, static_cast<int>(N)};
}

// Compares values rather than taking the first entry, so a range stays right if a list is
// reordered. The modes give 'a' to 'h'.
template <size_t N>
constexpr int32_t lowestOf(const SettingWord (&words)[N]) {
    int32_t lowest = words[0].value;
    for (const SettingWord& w : words) lowest = w.value < lowest ? w.value : lowest;
    return lowest;
}

template <size_t N>
constexpr int32_t highestOf(const SettingWord (&words)[N]) {
    int32_t highest = words[0].value;
    for (const SettingWord& w : words) highest = w.value > highest ? w.value : highest;
    return highest;
}

// A count of 0 means that the range alone decides which values are known.
constexpr SettingWords NUMBER = {nullptr, 0};

}  // namespace

// Rows are also reached by index, as settingTable[S_MODE], and defaultSettings fills its array in
// this order, so the order must match the S_ constants. Reset places 0 to 11 each occur once. Fan
// and power have no letter, no reset place and null messages, so neither an option nor a reset
// reaches them.
const SettingRow settingTable[SETTING_COUNT] = {
    {"mode", 'm', 'c', 2, MODE_LETTER, "old mode = %c, new mode = %c\n", SAVED, lowestOf(modeWords),
     highestOf(modeWords), listOf(modeWords)},
    {"light", 'l', 1, 5, INTEGER, "old light = %d, new light = %d\n", SAVED, 0, 1, NUMBER},
    {"fahr", 'u', 1, 0, UNIT_LETTER, "old fahr = %d, new fahr = %d\n", SAVED, 0, 1, NUMBER},
    {"turbo", 'T', 0, 6, INTEGER, "old turbo = %d, new turbo = %d\n", SAVED, 0, 1, NUMBER},
    {"vdir", 'v', 1, 3, INTEGER, "old vdir = %d, new vdir = %d\n", SAVED,
     lowestOf(verticalVaneWords), highestOf(verticalVaneWords), listOf(verticalVaneWords)},
    {"hdir", 'h', 0, 4, INTEGER, "old hdir = %d, new hdir = %d\n", SAVED,
     lowestOf(horizontalVaneWords), highestOf(horizontalVaneWords), listOf(horizontalVaneWords)},
    {"tempf", 't', 77, 1, INTEGER, "old tempF = %d, new tempF = %d\n", SAVED,
     REMOTE_FAHRENHEIT_LOWEST, REMOTE_FAHRENHEIT_HIGHEST, NUMBER},
    {"dry", 'd', 0, 7, INTEGER, "old dry = %d, new dry = %d\n", "after save_val('dry')\n", 0, 1,
     NUMBER},
    {"health", 'H', 0, 8, INTEGER, "old health = %d, new health = %d\n",
     "after save_val('health')\n", 0, 1, NUMBER},
    {"airchange", 'a', 0, 9, INTEGER, "old air_change = %d, new air_change = %d\n",
     "after save_val('air_change')\n", 0, 1, NUMBER},
    {"sleep", 's', 0, 11, INTEGER, "old sleep = %d, new sleep = %d\n", "after save_val('sleep')\n",
     0, 1, NUMBER},
    {"tempdisplay", 'D', 1, 10, INTEGER, "old tdisp = %d, new tdisp = %d\n", SAVED, 0,
     GREE_LAST_DISPLAY, NUMBER},
    {"fan", 0, 0, -1, INTEGER, nullptr, nullptr, lowestOf(fanWords), highestOf(fanWords),
     listOf(fanWords)},
    {"power", 0, 0, -1, INTEGER, nullptr, nullptr, 0, 1, NUMBER},
};

const SettingRow* settingOfLetter(char letter) {
    for (const SettingRow& row : settingTable)
        if (row.letter != 0 && row.letter == letter) return &row;
    return nullptr;
}

const SettingRow* settingNamed(const char* name) {
    for (const SettingRow& row : settingTable)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// A place that no row holds, such as 12, falls back to the mode row because a reference must name
// something; callers should stay within the reset places.
const SettingRow& settingAtResetPlace(int place) {
    for (const SettingRow& row : settingTable)
        if (row.resetPlace == place) return row;
    return settingTable[0];
}

const SettingWord* settingWordOf(const SettingRow& row, int32_t value) {
    for (int i = 0; i < row.words.count; ++i)
        if (row.words.word[i].value == value) return &row.words.word[i];
    return nullptr;
}

// The way back from a received frame: a mode's code differs from its letter, so settingWordOf
// can't serve here. A vane code of 7 gives null.
const SettingWord* settingWordOfCode(const SettingRow& row, int frameCode) {
    for (int i = 0; i < row.words.count; ++i)
        if (row.words.word[i].frameCode == frameCode) return &row.words.word[i];
    return nullptr;
}

bool settingKnows(const SettingRow& row, int32_t value) {
    // A list outranks the range: 'b' lies between 'a' and 'h' but is no mode, so it is refused.
    if (row.words.count > 0) return settingWordOf(row, value) != nullptr;
    return value >= row.lowest && value <= row.highest;
}

bool settingValue(ValueRule rule, const char* value, int32_t& result) {
    const char first = value[0];
    switch (rule) {
    // No range check here: "abc" gives 0 and a huge number saturates, both with true.
    case INTEGER: result = int_from_text(value); return true;
    case MODE_LETTER:
        // Only the first character counts, so "cool" gives 'c'. An empty text gives NUL, which
        // matches no mode, and result stays untouched.
        if (settingWordOf(settingTable[S_MODE], first) == nullptr) return false;
        result = first;
        return true;
    // Never fails: whatever doesn't start with F or f, even an empty text, means 0.
    case UNIT_LETTER: result = (first == 'F' || first == 'f') ? 1 : 0; return true;
    }
    return false;
}

// The array needs room for SETTING_COUNT values, fan and power included; those two start at 0.
void defaultSettings(int32_t* setting) {
    for (int i = 0; i < SETTING_COUNT; ++i) setting[i] = settingTable[i].defaultValue;
}
