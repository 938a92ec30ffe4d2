// The value that every setting file holds when it is first created.
#ifndef IRBEAM_SETTING_DEFAULTS_H
#define IRBEAM_SETTING_DEFAULTS_H

constexpr int SETTING_FILES = 12;

struct SettingDefault {
    char* name;  // one of the name_of_ arrays
    int value;
};

extern const SettingDefault settingDefaults[SETTING_FILES];

// The default of the setting with this name; 0 for a name that is none.
int default_of(const char* name);

#endif
