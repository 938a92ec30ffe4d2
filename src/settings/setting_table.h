// Every setting in one row: its name (also its file's name), the option that
// sets it, its default, its place in a reset, how an option's value is read,
// the option loop's trace texts and the values the unit knows, each with
// its frame code and the words that the programs show for it, so that a new
// value is one edit here. The rows are in the order in which a run reads
// the settings.
#ifndef IRBEAM_SETTING_TABLE_H
#define IRBEAM_SETTING_TABLE_H

#include <cstdint>

#include "gree_protocol.h"

// The rows, in the order in which a run loads them.
enum SettingIndex {
    S_MODE,
    S_LIGHT,
    S_FAHR,
    S_TURBO,
    S_VDIR,
    S_HDIR,
    S_TEMPF,
    S_DRY,
    S_HEALTH,
    S_AIRCHANGE,
    S_SLEEP,
    S_TDISP,
    S_FAN,    // 0 auto, 1 to 3; irbeam sends it when the file exists
    S_POWER,  // what the bridge last sent; irbeam never reads it
    SETTING_COUNT
};

// The settings that irbeam's run reads and a reset writes: all but the last
// two.
constexpr int RESET_COUNT = S_FAN;

enum ValueRule : uint8_t {
    INTEGER,      // atoi's reading
    MODE_LETTER,  // one of the mode's letters; anything else leaves the setting alone
    UNIT_LETTER,  // 1 for F or f (Fahrenheit), else 0
};

// One value that a setting takes, and what each program calls it.
struct SettingWord {
    int32_t value;        // as stored: the mode's letter, else the number
    uint8_t frameCode;    // what a command carries for it: the mode code, else the value
    const char* shown;    // irbeam-decode's word
    const char* bridge;   // the bridge's, as Home Assistant lists it
    const char* smartir;  // a SmartIR file's key, or null when the file has none
    int8_t smartirPlace;  // the key's place in the SmartIR file's list
};

// The most words that one setting has.
constexpr int MOST_SETTING_WORDS = 8;

struct SettingWords {
    const SettingWord* word;
    int count;  // 0: the setting is a number, and has no words
};

struct SettingRow {
    const char* name;  // also the setting's file name
    char letter;       // of irbeam's option; 0 for none
    int32_t defaultValue;
    int8_t resetPlace;  // a reset writes the files in this order, from 0; -1: never
    ValueRule rule;
    const char* changeTrace;  // old value, then new value
    const char* savedTrace;
    // What the unit understands: a setting with words takes exactly their
    // values, and these are the lowest and highest of them. The store and
    // irbeam's options keep any value.
    int32_t lowest, highest;
    SettingWords words;
};

extern const SettingRow settingTable[SETTING_COUNT];

// The row of the option with this letter, or null when no setting has it.
const SettingRow* settingOfLetter(char letter);

// The row of the setting with this name, or null.
const SettingRow* settingNamed(const char* name);

// The row that a reset writes at `place` (0..RESET_COUNT-1).
const SettingRow& settingAtResetPlace(int place);

// The word of this value, or null when the setting has none for it.
const SettingWord* settingWordOf(const SettingRow& row, int32_t value);

// The word of a command's code, or null.
const SettingWord* settingWordOfCode(const SettingRow& row, int frameCode);

// Whether the unit understands the value (see SettingRow).
bool settingKnows(const SettingRow& row, int32_t value);

// Reads an option's value. Returns false when the value leaves the setting
// as it is.
bool settingValue(ValueRule rule, const char* value, int32_t& result);

// Every setting at the value its file starts with.
void defaultSettings(int32_t* setting);

#endif
