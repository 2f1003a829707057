// For 32-bit fixtures: waiting for another thread without guessing how long it takes.
#ifndef TESTS_SUPPORT_GUEST_WAITING_H
#define TESTS_SUPPORT_GUEST_WAITING_H

#include <stdatomic.h>
#include <stdio.h>
#include <unistd.h>

static inline void waitUntilSet(atomic_int* flag)
{
    while (!*flag)
        usleep(200);
}

// Returns once the thread has stored its id and sleeps in the kernel.
static inline void waitUntilAsleep(atomic_int* thread_id)
{
    char path[64], state = 'R';
    waitUntilSet(thread_id);
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", *thread_id);
    while (state != 'S') {
        usleep(1000);
        FILE* file = fopen(path, "r");
        if (!file || fscanf(file, "%*d (%*[^)]) %c", &state) != 1)
            state = 'S';  // it has ended, which is for the caller to find
        if (file)
            fclose(file);
    }
}

#endif
