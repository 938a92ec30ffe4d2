// How often refusals reach the log: a flood of bad commands must not become
// a flood of lines. Each topic's refusal is logged at most once a second;
// those left out meanwhile are counted, and the count is told in one line
// when that second has passed. Refusals more than a second apart are each
// logged. Pure: the caller gives the times.
#ifndef IRBEAM_REFUSAL_LOG_H
#define IRBEAM_REFUSAL_LOG_H

#include <cstddef>

constexpr long long REFUSAL_LOG_INTERVAL_MS = 1000;
constexpr int REFUSAL_LOG_TOPICS = 32;      // more than the bridge's own topics
constexpr size_t REFUSAL_TOPIC_SIZE = 256;  // longer topics are told apart by this much

struct RefusedTopic {
    char topic[REFUSAL_TOPIC_SIZE];  // "": a free entry
    long long loggedAt;              // ms
    long left;                       // refusals since then, not logged
};

struct RefusalLog {
    RefusedTopic topics[REFUSAL_LOG_TOPICS];
    // Refusals on further topics while every entry is taken, told as one.
    long leftElsewhere;
    long long elsewhereSince;
};

RefusalLog noRefusals();

// A refusal on `topic` at `nowMs`: true when it is to be logged now.
bool refusalToLog(RefusalLog& log, const char* topic, long long nowMs);

// When the next count is due, or 0.
long long refusalCountDue(const RefusalLog& log);

// One count whose second has passed, for its line: its topic ("" for the
// other topics) and how many were left out. False when none is due.
bool refusalCountEnded(RefusalLog& log, long long nowMs, char* topic, size_t size, long& left);

#endif
