#include "setting_table.h"

#include <cstring>

#include "int_text.h"

char name_of_mode[] = "mode";
char name_of_tempf[] = "tempf";
char name_of_vdir[] = "vdir";
char name_of_hdir[] = "hdir";
char name_of_light[] = "light";
char name_of_turbo[] = "turbo";
char name_of_fahr[] = "fahr";
char name_of_dry[] = "dry";
char name_of_health[] = "health";
char name_of_airchange[] = "airchange";
char name_of_tdisp[] = "tempdisplay";
char name_of_sleep[] = "sleep";
char name_of_fan[] = "fan";
char name_of_power[] = "power";

namespace {
const char SAVED[] = "after save_val()\n";
}  // namespace

const SettingRow settingTable[SETTING_COUNT] = {
    {name_of_mode, 'm', 'c', 2, MODE_LETTER, "old mode = %c, new mode = %c\n", SAVED, 'a', 'h'},
    {name_of_light, 'l', 1, 5, INTEGER, "old light = %d, new light = %d\n", SAVED, 0, 1},
    {name_of_fahr, 'u', 1, 0, UNIT_LETTER, "old fahr = %d, new fahr = %d\n", SAVED, 0, 1},
    {name_of_turbo, 'T', 0, 6, INTEGER, "old turbo = %d, new turbo = %d\n", SAVED, 0, 1},
    {name_of_vdir, 'v', 1, 3, INTEGER, "old vdir = %d, new vdir = %d\n", SAVED, 0, 6},
    {name_of_hdir, 'h', 0, 4, INTEGER, "old hdir = %d, new hdir = %d\n", SAVED, 0, 6},
    {name_of_tempf, 't', 77, 1, INTEGER, "old tempF = %d, new tempF = %d\n", SAVED, 61, 86},
    {name_of_dry, 'd', 0, 7, INTEGER, "old dry = %d, new dry = %d\n", "after save_val('dry')\n", 0,
     1},
    {name_of_health, 'H', 0, 8, INTEGER, "old health = %d, new health = %d\n",
     "after save_val('health')\n", 0, 1},
    {name_of_airchange, 'a', 0, 9, INTEGER, "old air_change = %d, new air_change = %d\n",
     "after save_val('air_change')\n", 0, 1},
    {name_of_sleep, 's', 0, 11, INTEGER, "old sleep = %d, new sleep = %d\n",
     "after save_val('sleep')\n", 0, 1},
    {name_of_tdisp, 'D', 1, 10, INTEGER, "old tdisp = %d, new tdisp = %d\n", SAVED, 0, 3},
    {name_of_fan, 0, 0, -1, INTEGER, nullptr, nullptr, 0, 3},
    {name_of_power, 0, 0, -1, INTEGER, nullptr, nullptr, 0, 1},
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

const SettingRow& settingAtResetPlace(int place) {
    for (const SettingRow& row : settingTable)
        if (row.resetPlace == place) return row;
    return settingTable[0];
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
    for (int i = 0; i < SETTING_COUNT; ++i) setting[i] = settingTable[i].defaultValue;
}
