/*
 * Zeroes a whole change, so that no field counts as set.
 */
#include "unit_commands.h"

#include <cstring>

Change noChange() {
    Change change;
    std::memset(&change, 0, sizeof change);
    return change;
}
