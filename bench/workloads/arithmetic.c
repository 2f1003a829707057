// Arithmetic: the rounds of SHA-256 over generated blocks. All data is on the stack, but for a table of constants
// that the threads share.
#include "bench/workloads/workload.h"

enum { BLOCKS = 800000, BLOCK_WORDS = 16, ROUNDS = 64, STATE_WORDS = 8 };

// Written only by prepare, before the threads exist, so they can read it without a lock.
static uint32_t constants[ROUNDS];

// Needs bits from 1 to 31, since 0 would shift left by the full width of 32. For example,
// rotate(1, 7) is 0x02000000.
static uint32_t rotate(uint32_t value, int bits) { return value >> bits | value << (32 - bits); }

static void expand(uint32_t schedule[ROUNDS])
{
    // The first 16 words must be filled already: word 16 is made from words 0, 1, 9 and 14.
    for (int i = BLOCK_WORDS; i < ROUNDS; ++i) {
        uint32_t early = schedule[i - 15], late = schedule[i - 2];
        schedule[i] = schedule[i - 16] + (rotate(early, 7) ^ rotate(early, 18) ^ early >> 3) + schedule[i - 7] +
                      (rotate(late, 17) ^ rotate(late, 19) ^ late >> 10);
    }
}

static void compress(uint32_t state[STATE_WORDS], const uint32_t schedule[ROUNDS])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < ROUNDS; ++i) {
        uint32_t choice = (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + ((e & f) ^ (~e & g));
        uint32_t majority = (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        uint32_t sum = h + choice + constants[i] + schedule[i];
        // The order matters: each variable takes its neighbour's old value, and e needs d before
        // the next line replaces it.
        h = g, g = f, f = e, e = d + sum;
        d = c, c = b, b = a, a = sum + majority;
    }
    // Adding to the old state instead of replacing it makes each block's result depend on all
    // blocks before it.
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
}

void prepare(uint32_t thread_count)
{
    uint32_t random = thread_count;
    for (int i = 0; i < ROUNDS; ++i)
        constants[i] = nextRandom(&random);
}

uint32_t work(uint32_t thread)
{
    // The + 1 keeps thread 0 from seeding the generator with 0, a state it would never leave.
    uint32_t random = thread + 1;
    uint32_t state[STATE_WORDS] = {0};
    for (int block = 0; block < BLOCKS; ++block) {
        uint32_t schedule[ROUNDS];
        for (int i = 0; i < BLOCK_WORDS; ++i)
            schedule[i] = nextRandom(&random);
        expand(schedule);
        compress(state, schedule);
    }
    return state[0];
}
