// Keys of JSON from outside. JSON leaves a repeated key's meaning open; cJSON
// keeps every copy, and a reader that walks an object's members would take
// them all, so a text that repeats a key is refused whole.
#ifndef IRBEAM_JSON_KEYS_H
#define IRBEAM_JSON_KEYS_H

#include <cjson/cJSON.h>

// The first key found twice in one object, in `item`, its siblings or
// anything inside them; nullptr when every object's keys differ.
const char* keyTwice(const cJSON* item);

#endif
