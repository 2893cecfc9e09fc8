/* Preloaded into a program (LD_PRELOAD) to time its SDL_Flip calls; a measuring tool,
 * never linked into the game. At exit it writes one line per flip, "start_ns end_ns"
 * on CLOCK_MONOTONIC, to the file named by KROMBLAX_FLIP_LOG. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

enum { max_flips = 1 << 16 }; /* about 18 minutes at 59 flips a second */

static uint64_t flip_start_ns[max_flips];
static uint64_t flip_end_ns[max_flips];
static size_t flip_count;
static int (*real_flip)(void *);

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* Touch the log now, so its pages are resident before the measured run starts and
 * the program's resident size does not grow by them while it is measured. */
__attribute__((constructor)) static void flipclock_start(void)
{
    long page = sysconf(_SC_PAGESIZE);
    size_t step = page > 0 ? (size_t)page / sizeof(uint64_t) : 512;
    for (size_t i = 0; i < max_flips; i += step) {
        ((volatile uint64_t *)flip_start_ns)[i] = 0;
        ((volatile uint64_t *)flip_end_ns)[i] = 0;
    }
}

int SDL_Flip(void *screen)
{
    if (!real_flip)
        real_flip = (int (*)(void *))dlsym(RTLD_NEXT, "SDL_Flip");
    if (!real_flip)
        return -1;
    uint64_t t0 = now_ns();
    int r = real_flip(screen);
    uint64_t t1 = now_ns();
    if (flip_count < max_flips) {
        flip_start_ns[flip_count] = t0;
        flip_end_ns[flip_count] = t1;
        flip_count++;
    }
    return r;
}

__attribute__((destructor)) static void flipclock_write(void)
{
    const char *path = getenv("KROMBLAX_FLIP_LOG");
    if (!path)
        return;
    FILE *f = fopen(path, "w");
    if (!f)
        return;
    for (size_t i = 0; i < flip_count; i++)
        fprintf(f, "%llu %llu\n", (unsigned long long)flip_start_ns[i],
                (unsigned long long)flip_end_ns[i]);
    fclose(f);
}
