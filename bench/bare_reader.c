/* Baseline for the cost of a run: a bare C program that starts and reads the
 * twelve setting files, and does nothing else. */
#include <stdio.h>
#include <stdlib.h>

static const char* const names[] = {"mode",   "light",     "fahr",  "turbo",
                                    "vdir",   "hdir",      "tempf", "dry",
                                    "health", "airchange", "sleep", "tempdisplay"};

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : "/home/pi/etc/ac_save/";
    char path[4096], line[50];
    int sum = 0;
    for (int i = 0; i < 12; ++i) {
        snprintf(path, sizeof path, "%s%s", dir, names[i]);
        FILE* f = fopen(path, "r");
        if (f == NULL) return 1;
        if (fgets(line, sizeof line, f) != NULL) sum += atoi(line);
        fclose(f);
    }
    return sum == 0 ? 2 : 0;
}
