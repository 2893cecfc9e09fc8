#include "invaders.h"

#include <array>

#include "bombs.h"
#include "draw.h"
#include "slot.h"

namespace {

constexpr int32_t formation_left_x = 20;
constexpr int32_t invader_pitch = 48;  // 32-pixel invaders with 16-pixel gaps
constexpr int32_t step_size = 16;
constexpr int32_t side_left_x = 20;
constexpr int32_t side_right_x = 590;

std::array<slot, INVADER_ROWS * INVADER_COLS> invaders{};
int32_t march_step = step_size;
// 1 when this step is a step down: set by a side line, cleared by the step after it.
int32_t descend_pending = 0;
int32_t move_countdown = 0;

// Looks at positions before the step, so the formation always stands one step past
// the side line (x 4 or 596) before it turns.
void find_side()
{
    for (const slot& v : invaders) {
        if (!v.active)
            continue;
        if (v.x < side_left_x) {
            march_step = step_size;
            descend_pending = 1;
            return;
        }
        if (v.x > side_right_x) {
            march_step = -step_size;
            descend_pending = 1;
            return;
        }
    }
}

}  // namespace

void invaders_init()
{
    march_step = step_size;
    move_countdown = 0;
    for (int row = 0; row < INVADER_ROWS; row++) {
        for (int col = 0; col < INVADER_COLS; col++)
            invaders[row * INVADER_COLS + col] = {invader_pitch * col + formation_left_x,
                                                  invader_pitch * row, 1};
    }
}

void invaders_update()
{
    if (move_countdown != 0) {
        for (const slot& v : invaders) {
            if (v.active)
                draw_cell(CELL_INVADER, v.x, v.y);
        }
        move_countdown -= 1;
        return;
    }

    // The wait is fixed at the step: kills before the next step do not shorten it.
    move_countdown = invaders_alive_count() - 1;
    if (descend_pending == 0)
        find_side();
    else
        descend_pending = 0;  // after a step down the formation always goes sideways

    for (slot& v : invaders) {
        if (!v.active)
            continue;
        if (descend_pending == 1)
            v.y += step_size;
        else
            v.x += march_step;
        draw_cell(CELL_INVADER, v.x, v.y);
        bomb_try_drop(v.x, v.y);
    }
}

int invaders_alive_count()
{
    int n = 0;
    for (const slot& v : invaders)
        n += v.active;
    return n;
}

int32_t invader_x(int i)
{
    return invaders[i].x;
}

int32_t invader_y(int i)
{
    return invaders[i].active ? invaders[i].y : NO_ENTITY;
}

void invader_kill(int i)
{
    invaders[i].active = 0;
}
