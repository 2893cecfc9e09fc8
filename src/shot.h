// The ship's shot: a one-slot table and the cooldown between shots.
#pragma once

#include <cstdint>

constexpr int SHOT_SLOTS = 1;

void shots_init();
void shot_fire(int32_t x, int32_t y);
void shots_update();
int32_t shot_x(int i);
int32_t shot_y(int i);  // NO_ENTITY when the slot is empty
void shot_remove(int i);
