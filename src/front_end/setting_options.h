// The options that change a setting: their letters, how each reads its
// value, and the settings' defaults. Shared by every program that takes
// irbeam's setting options; nothing here touches the settings directory.
#ifndef IRBEAM_SETTING_OPTIONS_H
#define IRBEAM_SETTING_OPTIONS_H

#include <cstdint>

// The settings in the order in which a run loads them.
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
    SETTING_COUNT
};

// The file name of each setting.
extern char* const settingNames[SETTING_COUNT];

enum ValueRule {
    INTEGER,      // atoi's reading
    MODE_LETTER,  // c, h, a, f or d; anything else leaves the setting alone
    UNIT_LETTER,  // 1 for F or f (Fahrenheit), else 0
};

struct SettingOption {
    char letter;
    SettingIndex setting;
    ValueRule rule;
    const char* changeTrace;  // old value, then new value
    const char* savedTrace;
};

// The option with this letter, or null when no setting has it.
const SettingOption* findSettingOption(char letter);

// Reads an option's value. Returns false when the value leaves the setting
// as it is.
bool settingValue(ValueRule rule, const char* value, int32_t& result);

// Every setting at the value its file starts with.
void defaultSettings(int32_t* setting);

#endif
