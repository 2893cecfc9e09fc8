#include "main.h"

#include <SDL.h>

#include <cstdio>

#include "bombs.h"
#include "collide.h"
#include "draw.h"
#include "invaders.h"
#include "player.h"
#include "shot.h"

namespace {

constexpr int screen_width = 640;
constexpr int screen_height = 480;
constexpr int screen_bpp = 32;
constexpr const char* window_caption = "KROMBLAX(?)";
// "初期化に失敗しました" in Shift_JIS.
constexpr const char* init_failed_message =
    "\x8f\x89\x8a\xfa\x89\xbb\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd";

// 1000/60 ms to the nearest millisecond.
constexpr uint32_t frame_period_ms = static_cast<uint32_t>(1000.0f / 60.0f + 0.5f);
// The very first frame stays up this long; a finished wave pauses as long.
constexpr uint32_t first_frame_hold_ms = 1000;
constexpr uint32_t restart_pause_ms = 1000;

uint32_t last_frame_tick = 0;

}  // namespace

int game_main(int, char*[])
{
    if (!video_init()) {
        std::printf("%s", init_failed_message);
        return 1;
    }
    wave_reset();
#ifdef __EMSCRIPTEN__
    // The web's screen is RGBA, where 0 is see-through and would leave the last frame up.
    const Uint32 black = SDL_MapRGB(screen->format, 0, 0, 0);
#else
    const Uint32 black = 0;
#endif
    for (;;) {
        SDL_Rect all = {0, 0, screen_width, screen_height};
        SDL_FillRect(screen, &all, black);
        frame_update();
        SDL_Flip(screen);
        if (!poll_events())
            break;
        pace_frame();
    }
    video_quit();
    return 0;
}

bool video_init()
{
    if (SDL_Init(SDL_INIT_VIDEO) < 0)
        return false;
    SDL_WM_SetCaption(window_caption, nullptr);
    screen = SDL_SetVideoMode(screen_width, screen_height, screen_bpp, SDL_SWSURFACE);
    if (!screen) {
        // Nothing to draw on: give up the same way as when SDL itself would not start.
        SDL_Quit();
        return false;
    }
    return true;
}

void video_quit()
{
    sheet_free();
    SDL_Quit();
    screen = nullptr;
}

bool poll_events()
{
    // Draining the queue is also what refreshes the key-state array the ship reads.
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)
            return false;
        if (event.type == SDL_QUIT)
            return false;
    }
    return true;
}

void pace_frame()
{
    // Tick 0 doubles as "never paced", so no separate flag is kept.
    if (last_frame_tick != 0) {
        uint32_t elapsed = SDL_GetTicks() - last_frame_tick;
        if (elapsed < frame_period_ms)
            SDL_Delay(frame_period_ms - elapsed);
    } else {
        SDL_Delay(first_frame_hold_ms);
    }
    last_frame_tick = SDL_GetTicks();
}

uint32_t last_frame_tick_value()
{
    return last_frame_tick;
}

void wave_reset()
{
    sheet_load();
    player_init();
    shots_init();
    invaders_init();
    bombs_init();
}

void frame_update()
{
    restart_if_cleared();
    restart_if_player_dead();
    collisions_update();
    player_update();
    shots_update();
    invaders_update();
    bombs_update();
}

void restart_if_cleared()
{
    if (invaders_alive_count() == 0) {
        SDL_Delay(restart_pause_ms);
        wave_reset();
    }
}

void restart_if_player_dead()
{
    if (player_alive() == 0) {
        SDL_Delay(restart_pause_ms);
        wave_reset();
    }
}
