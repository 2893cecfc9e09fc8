#include "player.h"

#include <SDL.h>

#include "draw.h"
#include "shot.h"

namespace {

constexpr int32_t ship_start_x = 300;
constexpr int32_t ship_row_y = 440;
constexpr int32_t ship_speed = 10;  // pixels per frame
constexpr int32_t ship_min_x = 20;
constexpr int32_t ship_max_x = 590;
// The explosion is three cells wide and tall: one cell up and left centres it.
constexpr int32_t explosion_offset = 32;

int32_t x = 0;
int32_t y = 0;
uint8_t alive = 0;

}  // namespace

void player_init()
{
    x = ship_start_x;
    y = ship_row_y;
    alive = 1;
}

uint8_t read_keys()
{
    // Held keys, as of the last event drain: a tap between two drains is never seen.
    const Uint8* keys = SDL_GetKeyState(nullptr);
    uint8_t k = 0;
    if (keys[SDLK_RIGHT])
        k += KEY_RIGHT;
    if (keys[SDLK_LEFT])
        k += KEY_LEFT;
    if (keys[SDLK_SPACE])
        k += KEY_FIRE;
    return k;
}

void player_update()
{
    uint8_t k = read_keys();
    if (k & KEY_RIGHT)
        x += ship_speed;
    if (k & KEY_LEFT)
        x -= ship_speed;
    if (x > ship_max_x)
        x = ship_max_x;
    if (x < ship_min_x)
        x = ship_min_x;
    draw_cell(CELL_SHIP, x, y);
    // Asked every frame Space is held; the shot module decides whether one leaves.
    if (k & KEY_FIRE)
        shot_fire(x, y);
}

int32_t player_x()
{
    return x;
}

int32_t player_y()
{
    return y;
}

uint8_t player_alive()
{
    return alive;
}

void player_hit()
{
    draw_cell(CELL_EXPLOSION, x - explosion_offset, y - explosion_offset);
    alive = 0;
}
