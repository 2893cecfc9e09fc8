// The one pass per frame in which things hit each other: the shot against the
// invaders, the bombs against the ship.
#pragma once

#include <cstdint>

bool overlaps(int32_t ax, int32_t ay, int32_t bx, int32_t by);
void collisions_update();
