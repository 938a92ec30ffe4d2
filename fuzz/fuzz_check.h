// What a fuzz target asserts: a failed check ends the run with its place
// and text, which libFuzzer reports with the input as a crash.
#ifndef IRBEAM_FUZZ_CHECK_H
#define IRBEAM_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define CHECK(condition)                                                         \
    do {                                                                         \
        if (!(condition)) {                                                      \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                        \
        }                                                                        \
    } while (0)

#endif
