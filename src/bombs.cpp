#include "bombs.h"

#include <array>
#include <cstdlib>

#include "draw.h"
#include "slot.h"

namespace {

constexpr int drop_odds = 180;        // one in this many per free slot offered
constexpr int32_t drop_below = 16;    // starts over the invader's lower half
constexpr int32_t bomb_speed = 4;     // pixels per frame, downwards
constexpr int32_t bomb_floor_y = 440; // past the ship's row a bomb is gone

std::array<slot, BOMB_SLOTS> bombs{};

}  // namespace

void bombs_init()
{
    for (slot& b : bombs)
        b = {0, 0, 0};
}

void bomb_try_drop(int32_t x, int32_t y)
{
    // Busy slots draw no number: the sequence of rand() calls, and so every later
    // bomb, depends on which slots are free.
    for (slot& b : bombs) {
        if (b.active)
            continue;
        if (std::rand() % drop_odds == 1) {
            b = {x, y + drop_below, 1};
            return;
        }
    }
}

void bombs_update()
{
    for (slot& b : bombs) {
        if (b.active != 1)
            continue;
        b.y += bomb_speed;
        if (b.y > bomb_floor_y)
            b.active = 0;
        // Drawn also in the frame it goes out, like the shot.
        draw_cell(CELL_BOMB, b.x, b.y);
    }
}

int32_t bomb_x(int i)
{
    return bombs[i].x;
}

int32_t bomb_y(int i)
{
    return bombs[i].active ? bombs[i].y : NO_ENTITY;
}

void bomb_remove(int i)
{
    bombs[i].active = 0;
}
