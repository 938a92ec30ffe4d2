/*
 * Keeps one starting value per setting file, listed in the order of a reset, and finds a value by
 * scanning that list for the name.
 */
#include "setting_defaults.h"

#include <cstring>

#include "settings_store.h"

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

// A reset writes the files in this order.
const SettingDefault settingDefaults[SETTING_FILES] = {
    {name_of_fahr, 1},   {name_of_tempf, 77},    {name_of_mode, 'c'}, {name_of_vdir, 1},
    {name_of_hdir, 0},   {name_of_light, 1},     {name_of_turbo, 0},  {name_of_dry, 0},
    {name_of_health, 0}, {name_of_airchange, 0}, {name_of_tdisp, 1},  {name_of_sleep, 0},
};

// Names are compared by content, so the pointer need not be one of the arrays. A result of 0 can
// also be a real default, as for turbo.
int default_of(const char* name) {
    for (const SettingDefault& d : settingDefaults)
        if (std::strcmp(d.name, name) == 0) return d.value;
    return 0;
}
