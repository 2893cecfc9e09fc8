#include "collide.h"

#include "bombs.h"
#include "invaders.h"
#include "player.h"
#include "shot.h"
#include "slot.h"

namespace {

constexpr int32_t reach_x = 16;
constexpr int32_t reach_above = 16;
constexpr int32_t reach_below = 32;

}  // namespace

bool overlaps(int32_t ax, int32_t ay, int32_t bx, int32_t by)
{
    // Taller below than above: the first thing may sit anywhere over the second's cell.
    int32_t dx = ax - bx;
    int32_t dy = ay - by;
    return -reach_x < dx && dx < reach_x && -reach_above < dy && dy < reach_below;
}

void collisions_update()
{
    // Runs before anything moves, so it tests what the player saw in the last frame.
    int32_t px = player_x();
    int32_t py = player_y();

    for (int s = 0; s < SHOT_SLOTS; s++) {
        int32_t sx = shot_x(s);
        int32_t sy = shot_y(s);
        if (sy == NO_ENTITY)
            continue;
        for (int j = 0; j < INVADER_ROWS * INVADER_COLS; j++) {
            int32_t iy = invader_y(j);
            if (iy == NO_ENTITY)
                continue;
            if (overlaps(sx, sy, invader_x(j), iy)) {
                invader_kill(j);
                shot_remove(s);
                break;
            }
        }
    }

    for (int b = 0; b < BOMB_SLOTS; b++) {
        int32_t by = bomb_y(b);
        if (by == NO_ENTITY)
            continue;
        if (overlaps(px, py, bomb_x(b), by)) {
            bomb_remove(b);
            player_hit();
            break;
        }
    }
}
