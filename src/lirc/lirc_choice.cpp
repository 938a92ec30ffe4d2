/*
 * Accepts the two keywords, or an absolute path of at most 255 characters.
 */
#include "lirc_choice.h"

#include <cstring>

bool lircChoiceValid(const char* choice) {
    if (std::strcmp(choice, "auto") == 0 || std::strcmp(choice, "none") == 0) return true;
    return choice[0] == '/' && std::strlen(choice) < LIRC_CHOICE_SIZE;
}
