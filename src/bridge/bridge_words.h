// The bridge's words for the settings' values, taken from the setting
// table's rows in their order, shared by the state, the commands and the
// discovery. "off" leads the modes: to Home Assistant it is a mode, to the
// unit the power.
#ifndef IRBEAM_BRIDGE_WORDS_H
#define IRBEAM_BRIDGE_WORDS_H

#include <cstring>

#include "setting_table.h"

inline constexpr const char* MODE_OFF = "off";

struct BridgeWords {
    const char* word[MOST_SETTING_WORDS + 1];
    int count;
};

// The words of a setting with words, in the row's order; the mode's with
// "off" first.
inline BridgeWords bridgeWords(SettingIndex setting) {
    BridgeWords list = {{}, 0};
    if (setting == S_MODE) list.word[list.count++] = MODE_OFF;
    const SettingWords& words = settingTable[setting].words;
    for (int i = 0; i < words.count; ++i) list.word[list.count++] = words.word[i].bridge;
    return list;
}

// The stored value of a bridge word; null when the setting has no such word.
inline const SettingWord* bridgeWordNamed(SettingIndex setting, const char* name) {
    const SettingWords& words = settingTable[setting].words;
    for (int i = 0; i < words.count; ++i)
        if (std::strcmp(words.word[i].bridge, name) == 0) return &words.word[i];
    return nullptr;
}

// The bridge word of a stored value; the row's first word for a value that
// has none.
inline const char* bridgeWordOf(SettingIndex setting, int32_t value) {
    const SettingWord* word = settingWordOf(settingTable[setting], value);
    return word != nullptr ? word->bridge : settingTable[setting].words.word[0].bridge;
}

#endif
