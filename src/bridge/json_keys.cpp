/*
 * Searches a parsed cJSON tree for an object with two members of the same name, compared byte for
 * byte, so "Power" and "power" differ.
 */
#include "json_keys.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Sorted, equal names stand side by side: n log n, whatever a flood sends.
const char* repeatedMember(const cJSON* object) {
    std::vector<const char*> names;
    for (const cJSON* member = object->child; member != nullptr; member = member->next)
        if (member->string != nullptr) names.push_back(member->string);
    std::sort(names.begin(), names.end(),
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    const auto same =
        std::adjacent_find(names.begin(), names.end(),
                           [](const char* a, const char* b) { return std::strcmp(a, b) == 0; });
    return same != names.end() ? *same : nullptr;
}

}  // namespace

const char* keyTwice(const cJSON* item) {
    // The loop covers siblings and the recursion covers children, so objects inside arrays are
    // reached too; a null item ends it. The name returned lives in the tree and goes with it.
    for (; item != nullptr; item = item->next) {
        const char* twice = cJSON_IsObject(item) ? repeatedMember(item) : nullptr;
        if (twice == nullptr) twice = keyTwice(item->child);
        if (twice != nullptr) return twice;
    }
    return nullptr;
}
