#include "raw_timing.h"

int rawIRsignal[RAW_CAPACITY];
int rsp = 0;

int gen_raw_timing(char* symbols) {
    for (const char* at = symbols; *at != '\0'; ++at) {
        const int32_t* durations;
        const int count = symbolTiming(*at, &durations);
        if (rsp + count > RAW_CAPACITY) continue;
        for (int i = 0; i < count; ++i) rawIRsignal[rsp++] = durations[i];
    }
    return rsp;
}
