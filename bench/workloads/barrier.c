// Barrier phases over a shared grid: heat diffusion, each thread on a band of rows. Every phase is a new epoch in
// which each point is read and written again, and the rows at a band's edge are read by two threads.
#include "bench/workloads/workload.h"

#include <pthread.h>

enum { PHASES = 2000, SIDE = 512 };

typedef uint32_t Grid[SIDE + 2][SIDE + 2];  // with a fixed border

static Grid grids[2];
static pthread_barrier_t barrier;
static uint32_t band_rows;

static void diffuse(Grid from, Grid to, uint32_t first_row, uint32_t end_row)
{
    for (uint32_t row = first_row; row < end_row; ++row)
        for (uint32_t column = 1; column <= SIDE; ++column)
            to[row][column] =
                (from[row - 1][column] + from[row + 1][column] + from[row][column - 1] + from[row][column + 1]) / 4;
}

void prepare(uint32_t thread_count)
{
    uint32_t random = thread_count;
    for (int row = 1; row <= SIDE; ++row)
        for (int column = 1; column <= SIDE; ++column)
            grids[0][row][column] = nextRandom(&random) / 4;
    band_rows = SIDE / thread_count;
    pthread_barrier_init(&barrier, NULL, thread_count);
}

uint32_t work(uint32_t thread)
{
    uint32_t first_row = 1 + thread * band_rows, end_row = first_row + band_rows;
    for (int phase = 0; phase < PHASES; ++phase) {
        diffuse(grids[phase % 2], grids[(phase + 1) % 2], first_row, end_row);
        pthread_barrier_wait(&barrier);
    }
    uint32_t checksum = 0;
    for (uint32_t row = first_row; row < end_row; ++row)
        checksum = checksum * 31 + grids[PHASES % 2][row][row];
    return checksum;
}
