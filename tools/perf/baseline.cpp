// The yardstick for the game in a real window: SDL's black fill and flip of the same
// 640x480x32 software surface, at the game's pace, with nothing drawn in between.
// Quits on Escape or a window close, like the game.
#include <SDL.h>

#include <cstdint>

namespace {

constexpr int screen_width = 640;
constexpr int screen_height = 480;
constexpr int screen_bpp = 32;
constexpr uint32_t frame_period_ms = 17;
constexpr uint32_t first_frame_hold_ms = 1000;

uint32_t last_frame_tick = 0;

bool baseline_poll()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)
            return false;
        if (event.type == SDL_QUIT)
            return false;
    }
    return true;
}

// The game's pacing: the period runs from the end of one wait to the start of the next.
void baseline_pace()
{
    if (last_frame_tick != 0) {
        uint32_t elapsed = SDL_GetTicks() - last_frame_tick;
        if (elapsed < frame_period_ms)
            SDL_Delay(frame_period_ms - elapsed);
    } else {
        SDL_Delay(first_frame_hold_ms);
    }
    last_frame_tick = SDL_GetTicks();
}

}  // namespace

int main(int, char*[])
{
    if (SDL_Init(SDL_INIT_VIDEO) < 0)
        return 1;
    SDL_WM_SetCaption("KROMBLAX(?) baseline", nullptr);
    SDL_Surface* screen = SDL_SetVideoMode(screen_width, screen_height, screen_bpp, SDL_SWSURFACE);
    if (!screen) {
        SDL_Quit();
        return 1;
    }
    for (;;) {
        SDL_Rect all = {0, 0, screen_width, screen_height};
        SDL_FillRect(screen, &all, 0);
        SDL_Flip(screen);
        if (!baseline_poll())
            break;
        baseline_pace();
    }
    SDL_Quit();
    return 0;
}
