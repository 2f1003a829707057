// A debug build (-O0), where every variable lives in memory: each thread multiplies a matrix of its own by a
// shared one, again and again.
#include "bench/workloads/workload.h"

#include <stdlib.h>

enum { PASSES = 100, SIDE = 96 };

typedef uint32_t Matrix[SIDE][SIDE];

static Matrix factor;

static void fill(Matrix matrix, uint32_t random)
{
    for (int row = 0; row < SIDE; ++row)
        for (int column = 0; column < SIDE; ++column)
            matrix[row][column] = nextRandom(&random);
}

static void multiply(Matrix left, Matrix right, Matrix product)
{
    for (int row = 0; row < SIDE; ++row)
        for (int column = 0; column < SIDE; ++column) {
            uint32_t sum = 0;
            for (int i = 0; i < SIDE; ++i)
                sum += left[row][i] * right[i][column];
            product[row][column] = sum + 1;
        }
}

void prepare(uint32_t thread_count) { fill(factor, thread_count); }

uint32_t work(uint32_t thread)
{
    // Never freed: another thread could be given the memory, and not every detector sees an order in that.
    Matrix* own = malloc(2 * sizeof *own);
    fill(own[0], thread + 1);
    for (int pass = 0; pass < PASSES; ++pass)
        multiply(own[pass % 2], factor, own[(pass + 1) % 2]);
    return own[PASSES % 2][thread][thread];
}
