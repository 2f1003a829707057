// Writes every 32-bit word of a 256 MiB array once: its peak memory shows what a shadowed word costs.
#include <stdint.h>
#include <stdio.h>

enum { WORDS = 256 * 1024 * 1024 / sizeof(uint32_t) };

static volatile uint32_t array[WORDS];

int main(void)
{
    for (uint32_t i = 0; i < WORDS; ++i)
        array[i] = i;
    printf("%u\n", array[WORDS - 1] + 1);
    return 0;
}
