// For 32-bit fixtures: memory at a known address above 2 GiB, so that expected output can name addresses.
#ifndef TESTS_SUPPORT_GUEST_FIXED_AREA_H
#define TESTS_SUPPORT_GUEST_FIXED_AREA_H

#define AREA 0x90000000
#define PAGE 4096

#ifndef __ASSEMBLER__
#include <asm/ldt.h>
#include <assert.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// One page, with nothing mapped on either side.
static inline void mapFixedArea(void)
{
    assert(mmap((void*)AREA, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
           (void*)AREA);
}

// Gives the selector of a new segment that starts at base.
static inline uint32_t makeSegment(uint32_t base)
{
    struct user_desc segment = {
        .entry_number = -1, .base_addr = base, .limit = 0xfffff, .seg_32bit = 1, .limit_in_pages = 1, .useable = 1};
    assert(syscall(SYS_set_thread_area, &segment) == 0);
    return segment.entry_number << 3 | 3;
}
#endif

#endif
