// The words of the bridge's lists, each in the order of the values that the
// settings hold, shared by the state, the commands and the discovery.
#ifndef IRBEAM_BRIDGE_WORDS_H
#define IRBEAM_BRIDGE_WORDS_H

inline constexpr const char* FAN_MODES[] = {"auto", "low", "medium", "high"};
inline constexpr const char* SWING_MODES[] = {"off",    "swing", "horizontal", "15deg",
                                              "middle", "30deg", "down"};
inline constexpr const char* SWING_HORIZONTAL_MODES[] = {
    "off", "swing", "left", "middle_left", "middle", "middle_right", "right"};

struct ModeName {
    char letter;  // the stored mode; 0 for off, which is the power
    const char* name;
};
inline constexpr ModeName MODES[] = {{0, "off"},   {'a', "auto"},     {'c', "cool"},
                                     {'d', "dry"}, {'f', "fan_only"}, {'h', "heat"}};

#endif
