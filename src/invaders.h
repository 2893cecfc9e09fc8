// The invader formation: a table of INVADER_ROWS by INVADER_COLS that marches, steps down
// at the sides and steps more often as it thins out.
#pragma once

#include <cstdint>

constexpr int INVADER_ROWS = 5;
constexpr int INVADER_COLS = 10;

void invaders_init();
void invaders_update();
int invaders_alive_count();
int32_t invader_x(int i);
int32_t invader_y(int i);  // NO_ENTITY when the invader is dead
void invader_kill(int i);
