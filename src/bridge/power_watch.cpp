/*
 * Judges from a plug's watt readings whether the unit runs, and compares that with what frames
 * asked for and what is stored. parsePowerReading turns a payload into watts, powerReading turns
 * watts into on or off, and powerFrameSent starts a wait that a matching reading confirms. A
 * change seen with no frame waiting can start a drift instead, which powerTimers turns into a
 * store if it lasts. The state is all in PowerWatch, whose times are 0 when unset; powerDue tells
 * when powerTimers has work.
 */
#include "power_watch.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "elapsed.h"
#include "json_keys.h"

namespace {

Running runningFor(int32_t power) { return power != 0 ? RUNNING_ON : RUNNING_OFF; }

// The plug shows the power that the waiting frame asked for.
void confirm(PowerWatch& w) {
    w.confirmed = CONFIRMED_YES;
    w.confirmUntil = 0;
    w.problem = false;
}

bool refuse(char* reason, const char* text) {
    std::snprintf(reason, POWER_REASON_SIZE, "%s", text);
    return false;
}

// Digits with at most one point between digits: what a plug writes.
bool isDecimal(const char* text) {
    // "12.5" passes; "12.", ".5", "-3" and "1e3" do not, nor do the hexadecimal, "inf" and "nan"
    // forms that strtod would take.
    const size_t whole = std::strspn(text, "0123456789");
    if (whole == 0) return false;
    if (text[whole] == '\0') return true;
    if (text[whole] != '.') return false;
    const size_t fraction = std::strspn(text + whole + 1, "0123456789");
    return fraction > 0 && text[whole + 1 + fraction] == '\0';
}

bool numberOf(const cJSON* item, double& watts, char* reason) {
    if (cJSON_IsNumber(item)) {
        watts = item->valuedouble;
    } else if (cJSON_IsString(item) && isDecimal(item->valuestring)) {
        watts = std::strtod(item->valuestring, nullptr);
    } else {
        return refuse(reason, item == nullptr ? "no such field" : "not a number");
    }
    // A long enough run of digits overflows to infinity, so this test follows both branches.
    if (!std::isfinite(watts)) return refuse(reason, "not a finite number");
    if (watts < 0) return refuse(reason, "a negative number");
    return true;
}

// The member at a dotted path, or null.
const cJSON* memberAt(const cJSON* root, const char* path) {
    // "a.b" takes member a, then b inside it; a step into something that is no object gives null.
    const cJSON* at = root;
    char part[256];
    for (const char* p = path; at != nullptr;) {
        const char* dot = std::strchr(p, '.');
        const size_t n = dot != nullptr ? static_cast<size_t>(dot - p) : std::strlen(p);
        // The part also needs room for its terminator, so a name has at most 255 bytes.
        if (n >= sizeof part) return nullptr;
        std::memcpy(part, p, n);
        part[n] = '\0';
        at = cJSON_IsObject(at) ? cJSON_GetObjectItemCaseSensitive(at, part) : nullptr;
        if (dot == nullptr) break;
        p = dot + 1;
    }
    return at;
}

}  // namespace

PowerWatch powerWatchStart() {
    return {RUNNING_UNKNOWN, 0, CONFIRMED_NA, 0, 0, false, false, RUNNING_UNKNOWN, 0, 0};
}

PowerNews powerReading(PowerWatch& w, const PowerRules& rules, double watts, int32_t storedPower,
                       long long nowMs) {
    w.readAt = nowMs;
    // Between the limits the last verdict stands, so a load near one of them does not flicker:
    // with 30 on and 5 off, 15 W keeps what was.
    const Running now = watts >= rules.onWatts    ? RUNNING_ON
                        : watts <= rules.offWatts ? RUNNING_OFF
                                                  : w.running;
    if (now == w.running) return POWER_NOTHING;
    const Running before = w.running;
    w.running = now;
    if (w.confirmed == CONFIRMED_PENDING) {
        // A reading that answers the waiting frame confirms it, and is no
        // change made without a frame.
        if (now == runningFor(w.wanted)) {
            confirm(w);
        }
        return POWER_SHOW;
    }
    if (now == runningFor(storedPower)) {
        w.problem = false;
        w.driftUntil = 0;
    } else if (before != RUNNING_UNKNOWN) {
        // A first reading after the start or a silence is only shown, since no change was seen; a
        // later one must last confirmMs before it is stored.
        w.drift = now;
        w.driftUntil = nowMs + rules.confirmMs;
    }
    return POWER_SHOW;
}

void powerForget(PowerWatch& w) {
    if (w.confirmed == CONFIRMED_PENDING) w.confirmed = CONFIRMED_NA;
    w.confirmUntil = 0;
    w.driftUntil = 0;
}

// A repeated "off" needs confirming too when the plug shows the unit on; while the plug is
// unknown, only a change does.
bool powerToConfirm(const PowerWatch& w, bool commandsPower, bool changed, int32_t power) {
    return changed ||
           (commandsPower && w.running != RUNNING_UNKNOWN && w.running != runningFor(power));
}

void powerFrameSent(PowerWatch& w, const PowerRules& rules, bool asksPower, int32_t power,
                    long long nowMs) {
    w.driftUntil = 0;
    if (!rules.present) {
        w.confirmed = CONFIRMED_NA;
        return;
    }
    if (!asksPower) {
        // Confirmed by its echo alone; a power change still waiting waits on.
        if (w.confirmed != CONFIRMED_PENDING) w.confirmed = CONFIRMED_NA;
        return;
    }
    w.wanted = power;
    w.resent = false;
    // The plug already shows the wanted power. powerReading does nothing while the verdict stays
    // the same, so waiting for a reading would end in a needless resend.
    if (w.running == runningFor(power)) {
        confirm(w);
        return;
    }
    w.confirmed = CONFIRMED_PENDING;
    w.confirmUntil = nowMs + rules.confirmMs;
}

void powerOtherFrame(PowerWatch& w, int32_t power) {
    w.driftUntil = 0;
    if (w.confirmed != CONFIRMED_PENDING) return;
    // The wait goes on for the newer power, with its old deadline.
    w.wanted = power;
    if (w.running == runningFor(power)) confirm(w);
}

long long powerDue(const PowerWatch& w) {
    const long long due = earliestDue(w.confirmUntil, w.driftUntil);
    return earliestDue(due, w.readAt != 0 ? w.readAt + POWER_STALE_MS : 0);
}

// One piece of news per call: a deadline passed over by an early return stays due for the next
// call.
PowerNews powerTimers(PowerWatch& w, const PowerRules& rules, int32_t storedPower,
                      long long nowMs) {
    if (w.confirmUntil != 0 && w.confirmUntil <= nowMs) {
        // With confirmMs 10000 and a frame at 5000, the lapse at 15000 asks for a resend and the
        // one at 25000 sets the problem, if nothing else touches the wait.
        if (!w.resent) {
            w.resent = true;
            w.confirmUntil = nowMs + rules.confirmMs;
            return POWER_RESEND;
        }
        w.confirmUntil = 0;
        w.confirmed = CONFIRMED_NO;
        w.problem = true;
        return POWER_SHOW;
    }
    if (w.driftUntil != 0 && w.driftUntil <= nowMs) {
        w.driftUntil = 0;
        // Nothing to store if the plug has turned back, or if the stored power has caught up
        // meanwhile.
        if (w.running != w.drift || w.running == runningFor(storedPower)) return POWER_NOTHING;
        // The files take what the plug says: the state shown is confirmed.
        w.problem = false;
        w.confirmed = CONFIRMED_YES;
        return POWER_STORE;
    }
    if (w.readAt != 0 && w.readAt + POWER_STALE_MS <= nowMs) {
        w.readAt = 0;
        w.running = RUNNING_UNKNOWN;
        w.driftUntil = 0;
        return POWER_SHOW;
    }
    return POWER_NOTHING;
}

bool powerBadToLog(PowerWatch& w, long long nowMs) {
    // The first bad payload is logged at once, as badLoggedAt is still 0.
    if (w.badLoggedAt != 0 && nowMs - w.badLoggedAt < POWER_BAD_LOG_MS) return false;
    w.badLoggedAt = nowMs;
    return true;
}

const char* runningWord(Running running) {
    return running == RUNNING_ON ? "ON" : running == RUNNING_OFF ? "OFF" : "unknown";
}

const char* confirmedWord(Confirmed confirmed) {
    switch (confirmed) {
    case CONFIRMED_PENDING: return "pending";
    case CONFIRMED_YES: return "yes";
    case CONFIRMED_NO: return "no";
    case CONFIRMED_NA: break;
    }
    return "n/a";
}

bool parsePowerReading(const char* payload, size_t length, const char* field, double& watts,
                       char* reason) {
    if (length > POWER_PAYLOAD_LIMIT) return refuse(reason, "payload over 4096 bytes");
    if (payload == nullptr || length == 0) return refuse(reason, "an empty payload");
    const char* end = nullptr;
    cJSON* root = cJSON_ParseWithLengthOpts(payload, length, &end, false);
    if (root == nullptr) return refuse(reason, "not a number");
    // The whole payload, white space aside: "0x10" is no 0.
    while (end < payload + length && std::strchr(" \t\r\n", *end) != nullptr && *end != '\0') ++end;
    if (end != payload + length) {
        cJSON_Delete(root);
        return refuse(reason, "not a number");
    }
    if (const char* twice = keyTwice(root)) {
        // Written out before the tree is deleted, since twice points into it.
        std::snprintf(reason, POWER_REASON_SIZE, "the key \"%.40s\" twice", twice);
        cJSON_Delete(root);
        return false;
    }
    const cJSON* item = field[0] != '\0' ? memberAt(root, field) : root;
    // watts may be set even when this is false, so it counts only with true.
    const bool good = numberOf(item, watts, reason);
    cJSON_Delete(root);
    return good;
}
