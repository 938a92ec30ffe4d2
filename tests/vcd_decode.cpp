#include "vcd_decode.h"

#include <sstream>

namespace {

// Carrier edges come every 13 us; anything much longer is a space.
constexpr long long MAX_CARRIER_GAP_US = 100;

}  // namespace

std::string playedFromVcd(const std::string& vcd, std::vector<long long>& durations) {
    std::istringstream in(vcd);
    std::string token;
    bool timescaleSeen = false, definitionsEnded = false;
    long long now = 0, burstStart = -1, lastFall = -1;
    bool level = false;
    while (in >> token) {
        if (token == "$timescale") {
            std::string unitValue, unit, end;
            in >> unitValue >> unit >> end;
            if (unitValue != "1" || unit != "us") return "timescale is not 1 us";
            timescaleSeen = true;
        } else if (token == "$enddefinitions") {
            definitionsEnded = true;
        } else if (!definitionsEnded || token[0] == '$') {
            continue;
        } else if (token[0] == '#') {
            const long long stamp = std::stoll(token.substr(1));
            if (stamp < now) return "time goes backwards at " + token;
            now = stamp;
        } else if (token == "1!" || token == "0!") {
            const bool next = token[0] == '1';
            if (next == level) continue;
            level = next;
            if (level) {
                if (burstStart < 0) {
                    burstStart = now;
                } else if (now - lastFall > MAX_CARRIER_GAP_US) {
                    durations.push_back(lastFall - burstStart);
                    durations.push_back(now - lastFall);
                    burstStart = now;
                }
            } else {
                lastFall = now;
            }
        } else {
            return "unexpected token " + token;
        }
    }
    if (!timescaleSeen) return "no timescale";
    if (level) return "the pin is left high";
    if (burstStart >= 0) {
        durations.push_back(lastFall - burstStart);
        durations.push_back(now - lastFall);
    }
    return "";
}

std::string symbolsFromPlayed(const std::vector<long long>& d) {
    if (d.size() < 2 || d[0] < 5000 || d[1] < 3000 || d[1] > 10000) return "no header";
    std::string symbols = "Hh";
    for (size_t i = 2; i + 1 < d.size(); i += 2) {
        const long long space = d[i + 1];
        if (space < 1100) {
            symbols += '0';
        } else if (space < 3000) {
            symbols += '1';
        } else if (space < 30000) {
            symbols += 'W';
        } else {
            symbols += 'E';
            i += 2;  // E carries one more short mark and space
        }
    }
    return symbols;
}
