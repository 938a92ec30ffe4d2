// Decimal text to int, as atoi reads it, but saturating instead of overflowing.
#ifndef IRBEAM_INT_TEXT_H
#define IRBEAM_INT_TEXT_H

#include <cstdint>

// Leading white space, an optional sign, digits up to the first other
// character; 0 when there are none. Values beyond the int range give INT_MAX
// or INT_MIN.
int32_t int_from_text(const char* text);

#endif
