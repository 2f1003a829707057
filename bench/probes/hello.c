// Next to no work: its time is the start-up's.
#include <stdio.h>

int main(void)
{
    puts("hello, world");
    return 0;
}
