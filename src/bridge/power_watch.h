// What the unit's own power draw says, read from a plug or energy meter in
// front of it: whether the unit runs, whether a frame that switched it was
// obeyed, and whether it was switched without a frame (its own timer, the
// wall switch, a remote the receiver did not see). Pure: the caller gives
// the readings and the times, and does what the answers ask.
#ifndef IRBEAM_POWER_WATCH_H
#define IRBEAM_POWER_WATCH_H

#include <cstddef>
#include <cstdint>

// No reading for this long: whether the unit runs is unknown again.
constexpr long long POWER_STALE_MS = 15 * 60 * 1000;
constexpr size_t POWER_PAYLOAD_LIMIT = 4096;
constexpr long long POWER_BAD_LOG_MS = 60000;  // one line for bad readings a minute

// From the configuration, which holds the defaults; without a sensor the
// rest is never read.
struct PowerRules {
    bool present = false;  // a power sensor is configured
    double onWatts = 0;    // at or above: the unit runs
    double offWatts = 0;   // at or below: it is off; between the two nothing changes
    long long confirmMs = 0;
};

enum Running : uint8_t { RUNNING_UNKNOWN, RUNNING_OFF, RUNNING_ON };
enum Confirmed : uint8_t { CONFIRMED_NA, CONFIRMED_PENDING, CONFIRMED_YES, CONFIRMED_NO };

struct PowerWatch {
    Running running;
    long long readAt;  // ms of the last reading; 0: none
    Confirmed confirmed;
    int32_t wanted;          // the power that the waiting frame asked for
    long long confirmUntil;  // 0: no frame waits
    bool resent;
    bool problem;
    Running drift;          // what the unit changed to without a frame
    long long driftUntil;   // when that stands, unless a frame comes; 0: none
    long long badLoggedAt;  // the last bad reading's line; 0: none yet
};

PowerWatch powerWatchStart();

// What the bridge is to do after an event or at a timer.
enum PowerNews : uint8_t {
    POWER_NOTHING,
    POWER_SHOW,    // publish the state
    POWER_RESEND,  // the same frame once more; then publish
    POWER_STORE,   // store the power `running` says, changed by the sensor; publish
};

// A reading in watts, with the power that the settings hold now.
PowerNews powerReading(PowerWatch& watch, const PowerRules& rules, double watts,
                       int32_t storedPower, long long nowMs);

// A frame went out; `asksPower` when it changed the power setting, to `power`.
void powerFrameSent(PowerWatch& watch, const PowerRules& rules, bool asksPower, int32_t power,
                    long long nowMs);

// Whether a frame that leaves the power setting at `power` (`changed`: it
// changed it) is one for the plug to confirm: a change, or a command for
// the power that the plug's last reading contradicts, though the files
// already agreed with it.
bool powerToConfirm(const PowerWatch& watch, bool commandsPower, bool changed, int32_t power);

// Someone else's frame, the remote's or a command-line run's, which leaves
// the power at `power`: it is no change without a frame, and a frame of the
// bridge's that waits for the plug now waits for this power instead.
void powerOtherFrame(PowerWatch& watch, int32_t power);

// When powerTimers next has something to do, or 0.
long long powerDue(const PowerWatch& watch);

// One thing that is due; POWER_NOTHING when nothing is.
PowerNews powerTimers(PowerWatch& watch, const PowerRules& rules, int32_t storedPower,
                      long long nowMs);

// The bridge ends: a frame that waited for the plug is no longer followed,
// so its confirmation is not known ("n/a"), never left "pending".
void powerForget(PowerWatch& watch);

// True when a bad reading's line is to be logged now.
bool powerBadToLog(PowerWatch& watch, long long nowMs);

const char* runningWord(Running running);        // "ON", "OFF", "unknown"
const char* confirmedWord(Confirmed confirmed);  // "n/a", "pending", "yes", "no"

constexpr size_t POWER_REASON_SIZE = 96;

// A reading: the payload as a JSON number or a string holding a decimal
// number, or, with `field` (a dotted path such as "ENERGY.Power"), that
// member of a JSON object. False with the reason for anything else: not a
// number, negative, not finite, hex, over POWER_PAYLOAD_LIMIT.
bool parsePowerReading(const char* payload, size_t length, const char* field, double& watts,
                       char* reason);

#endif
