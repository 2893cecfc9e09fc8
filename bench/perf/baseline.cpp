// The yardstick for the game in a real window: SDL's black fill and flip of the same
// 640x480x32 software surface, at the game's pace, with nothing drawn in between.
// Quits on Escape or a window close, like the game.
#include <SDL.h>

#include "main.h"

namespace {

constexpr int screen_width = 640;
constexpr int screen_height = 480;
constexpr int screen_bpp = 32;

}  // namespace

// The game's own event drain and pacing, so the rhythm is the game's by construction.
int main(int, char*[])
{
    if (SDL_Init(SDL_INIT_VIDEO) < 0)
        return 1;
    // The game's own caption: the window harness finds it as it finds the game.
    SDL_WM_SetCaption("KROMBLAX(?)", nullptr);
    SDL_Surface* screen = SDL_SetVideoMode(screen_width, screen_height, screen_bpp, SDL_SWSURFACE);
    if (!screen) {
        SDL_Quit();
        return 1;
    }
    for (;;) {
        SDL_Rect all = {0, 0, screen_width, screen_height};
        SDL_FillRect(screen, &all, 0);
        SDL_Flip(screen);
        if (!poll_events())
            break;
        pace_frame();
    }
    SDL_Quit();
    return 0;
}
