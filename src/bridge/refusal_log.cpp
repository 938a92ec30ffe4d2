/*
 * Decides for each topic whether a refusal is logged now or only counted. refusalToLog finds or
 * takes an entry and counts what it holds back, refusalCountDue gives the time of the earliest
 * count, and refusalCountEnded hands out one ended count per call and clears it. Several can end
 * together, so it is repeated until it returns false.
 */
#include "refusal_log.h"

#include <cstdio>
#include <cstring>

namespace {

// Stored topics are cut to 255 bytes, so no more is compared; a longer topic still finds its own
// entry.
bool sameTopic(const RefusedTopic& entry, const char* topic) {
    return entry.topic[0] != '\0' && std::strncmp(entry.topic, topic, REFUSAL_TOPIC_SIZE - 1) == 0;
}

bool quietSince(long long since, long long now) { return now - since >= REFUSAL_LOG_INTERVAL_MS; }

// An entry to take for a new topic: a free one, or one whose second has
// passed with nothing left to tell.
RefusedTopic* freeEntry(RefusalLog& log, long long now) {
    for (RefusedTopic& entry : log.topics)
        if (entry.topic[0] == '\0' || (entry.left == 0 && quietSince(entry.loggedAt, now)))
            return &entry;
    return nullptr;
}

}  // namespace

RefusalLog noRefusals() {
    RefusalLog log;
    std::memset(&log, 0, sizeof log);
    return log;
}

bool refusalToLog(RefusalLog& log, const char* topic, long long nowMs) {
    for (RefusedTopic& entry : log.topics) {
        if (!sameTopic(entry, topic)) continue;
        // While a count is untold, further refusals join it even after the second has passed: one
        // logged at 0, one counted at 400 and one at 1200 leave 2 to tell.
        if (entry.left == 0 && quietSince(entry.loggedAt, nowMs)) {
            entry.loggedAt = nowMs;
            return true;
        }
        ++entry.left;
        return false;
    }
    RefusedTopic* entry = freeEntry(log, nowMs);
    if (entry == nullptr) {
        // Set by the first one only, so later refusals do not put off the count.
        if (log.leftElsewhere++ == 0) log.elsewhereSince = nowMs;
        return false;
    }
    std::snprintf(entry->topic, sizeof entry->topic, "%s", topic);
    entry->loggedAt = nowMs;
    entry->left = 0;
    return true;
}

long long refusalCountDue(const RefusalLog& log) {
    long long due = 0;
    const auto consider = [&due](long long at) {
        if (due == 0 || at < due) due = at;
    };
    for (const RefusedTopic& entry : log.topics)
        if (entry.left > 0) consider(entry.loggedAt + REFUSAL_LOG_INTERVAL_MS);
    if (log.leftElsewhere > 0) consider(log.elsewhereSince + REFUSAL_LOG_INTERVAL_MS);
    return due;
}

bool refusalCountEnded(RefusalLog& log, long long nowMs, char* topic, size_t size, long& left) {
    for (RefusedTopic& entry : log.topics) {
        if (entry.left == 0 || !quietSince(entry.loggedAt, nowMs)) continue;
        std::snprintf(topic, size, "%s", entry.topic);
        left = entry.left;
        // The count's line starts the topic's next second.
        entry.left = 0;
        entry.loggedAt = nowMs;
        return true;
    }
    if (log.leftElsewhere > 0 && quietSince(log.elsewhereSince, nowMs)) {
        topic[0] = '\0';
        left = log.leftElsewhere;
        log.leftElsewhere = 0;
        return true;
    }
    return false;
}
