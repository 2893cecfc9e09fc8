// The invaders' bombs: a three-slot table filled by chance as the formation steps.
#pragma once

#include <cstdint>

constexpr int BOMB_SLOTS = 3;

void bombs_init();
void bomb_try_drop(int32_t x, int32_t y);
void bombs_update();
int32_t bomb_x(int i);
int32_t bomb_y(int i);  // NO_ENTITY when the slot is empty
void bomb_remove(int i);
