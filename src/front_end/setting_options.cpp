#include "setting_options.h"

#include <cstring>

#include "int_text.h"
#include "setting_defaults.h"
#include "settings_store.h"

char* const settingNames[SETTING_COUNT] = {
    name_of_mode,  name_of_light, name_of_fahr,   name_of_turbo,     name_of_vdir,  name_of_hdir,
    name_of_tempf, name_of_dry,   name_of_health, name_of_airchange, name_of_sleep, name_of_tdisp,
};

namespace {

const SettingOption settingOptions[] = {
    {'t', S_TEMPF, INTEGER, "old tempF = %d, new tempF = %d\n", "after save_val()\n"},
    {'m', S_MODE, MODE_LETTER, "old mode = %c, new mode = %c\n", "after save_val()\n"},
    {'v', S_VDIR, INTEGER, "old vdir = %d, new vdir = %d\n", "after save_val()\n"},
    {'h', S_HDIR, INTEGER, "old hdir = %d, new hdir = %d\n", "after save_val()\n"},
    {'u', S_FAHR, UNIT_LETTER, "old fahr = %d, new fahr = %d\n", "after save_val()\n"},
    {'T', S_TURBO, INTEGER, "old turbo = %d, new turbo = %d\n", "after save_val()\n"},
    {'s', S_SLEEP, INTEGER, "old sleep = %d, new sleep = %d\n", "after save_val('sleep')\n"},
    {'d', S_DRY, INTEGER, "old dry = %d, new dry = %d\n", "after save_val('dry')\n"},
    {'a', S_AIRCHANGE, INTEGER, "old air_change = %d, new air_change = %d\n",
     "after save_val('air_change')\n"},
    {'H', S_HEALTH, INTEGER, "old health = %d, new health = %d\n", "after save_val('health')\n"},
    {'D', S_TDISP, INTEGER, "old tdisp = %d, new tdisp = %d\n", "after save_val()\n"},
    {'l', S_LIGHT, INTEGER, "old light = %d, new light = %d\n", "after save_val()\n"},
};

}  // namespace

const SettingOption* findSettingOption(char letter) {
    for (const SettingOption& option : settingOptions)
        if (option.letter == letter) return &option;
    return nullptr;
}

bool settingValue(ValueRule rule, const char* value, int32_t& result) {
    const char first = value[0];
    switch (rule) {
    case INTEGER: result = int_from_text(value); return true;
    case MODE_LETTER:
        if (first == '\0' || std::strchr("chafd", first) == nullptr) return false;
        result = first;
        return true;
    case UNIT_LETTER: result = (first == 'F' || first == 'f') ? 1 : 0; return true;
    }
    return false;
}

void defaultSettings(int32_t* setting) {
    for (int i = 0; i < SETTING_COUNT; ++i) setting[i] = default_of(settingNames[i]);
}
