// The game's clock during benchmarks (linked with --wrap=SDL_GetTicks,--wrap=SDL_Delay):
// waits only move the clock, so pacing and restart pauses take no real time.
#include <SDL.h>

#include <cstdint>

namespace {

uint32_t now_ms = 0;

}  // namespace

extern "C" Uint32 __wrap_SDL_GetTicks()
{
    return now_ms;
}

extern "C" void __wrap_SDL_Delay(Uint32 ms)
{
    now_ms += ms;
}
