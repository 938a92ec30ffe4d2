// Every setting in one row: its name (also its file's name), the option that
// sets it, its default, its place in a reset, how an option's value is read,
// the option loop's trace texts and the values the unit knows. The rows are
// in the order in which a run reads the settings.
#ifndef IRBEAM_SETTING_TABLE_H
#define IRBEAM_SETTING_TABLE_H

#include <cstdint>

// Each name is both the setting's name and its file name.
extern char name_of_mode[sizeof "mode"];
extern char name_of_tempf[sizeof "tempf"];
extern char name_of_vdir[sizeof "vdir"];
extern char name_of_hdir[sizeof "hdir"];
extern char name_of_light[sizeof "light"];
extern char name_of_turbo[sizeof "turbo"];
extern char name_of_fahr[sizeof "fahr"];
extern char name_of_dry[sizeof "dry"];
extern char name_of_health[sizeof "health"];
extern char name_of_airchange[sizeof "airchange"];
extern char name_of_tdisp[sizeof "tempdisplay"];
extern char name_of_sleep[sizeof "sleep"];
// Kept by the bridge, each in a file created only when first set.
extern char name_of_fan[sizeof "fan"];
extern char name_of_power[sizeof "power"];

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
    MODE_LETTER,  // c, h, a, f or d; anything else leaves the setting alone
    UNIT_LETTER,  // 1 for F or f (Fahrenheit), else 0
};

struct SettingRow {
    char* name;   // one of the name_of_ arrays
    char letter;  // of irbeam's option; 0 for none
    int32_t defaultValue;
    int8_t resetPlace;  // a reset writes the files in this order, from 0; -1: never
    ValueRule rule;
    const char* changeTrace;  // old value, then new value
    const char* savedTrace;
    // What the unit understands (for the mode, the letters its rule takes
    // lie between these two); the store and irbeam's options keep any value.
    int32_t lowest, highest;
};

extern const SettingRow settingTable[SETTING_COUNT];

// The row of the option with this letter, or null when no setting has it.
const SettingRow* settingOfLetter(char letter);

// The row of the setting with this name, or null.
const SettingRow* settingNamed(const char* name);

// The row that a reset writes at `place` (0..RESET_COUNT-1).
const SettingRow& settingAtResetPlace(int place);

// Reads an option's value. Returns false when the value leaves the setting
// as it is.
bool settingValue(ValueRule rule, const char* value, int32_t& result);

// Every setting at the value its file starts with.
void defaultSettings(int32_t* setting);

#endif
