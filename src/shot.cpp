#include "shot.h"

#include <array>

#include "draw.h"
#include "slot.h"

namespace {

constexpr int32_t shot_speed = 16;  // pixels per frame, upwards
constexpr int32_t shot_top_y = 20;  // drawn once more at the first y above this, then gone
// One shot may leave every cooldown_ready - cooldown_start (9) frames. The slot binds
// first: a shot from the ship's row is in flight for 27 frames, so with Space held the
// next one leaves when this one is gone, not when the cooldown is ready.
constexpr int32_t cooldown_ready = 10;
constexpr int32_t cooldown_start = 1;

std::array<slot, SHOT_SLOTS> shots{};
// Lives outside the table on purpose: a wave reset empties the table but must not
// hand the player a free shot.
int32_t shot_cooldown = cooldown_ready;

}  // namespace

void shots_init()
{
    for (slot& s : shots)
        s = {0, 0, 0};
}

void shot_fire(int32_t x, int32_t y)
{
    // A refused request is simply dropped; holding Space asks again next frame.
    for (slot& s : shots) {
        if (!s.active && shot_cooldown == cooldown_ready) {
            s = {x, y, 1};
            shot_cooldown = cooldown_start;
            return;
        }
    }
}

void shots_update()
{
    for (slot& s : shots) {
        if (s.active != 1)
            continue;
        s.y -= shot_speed;
        draw_cell(CELL_SHOT, s.x, s.y);
        if (s.y < shot_top_y)
            s.active = 0;
    }
    if (shot_cooldown < cooldown_ready)
        shot_cooldown += 1;
}

int32_t shot_x(int i)
{
    return shots[i].x;
}

int32_t shot_y(int i)
{
    return shots[i].active ? shots[i].y : NO_ENTITY;
}

void shot_remove(int i)
{
    shots[i].active = 0;
}
