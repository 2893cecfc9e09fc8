// The player's ship: its position, its alive flag and the keyboard it is steered with.
#pragma once

#include <cstdint>

constexpr uint8_t KEY_RIGHT = 1;
constexpr uint8_t KEY_LEFT = 2;
constexpr uint8_t KEY_FIRE = 4;

void player_init();
void player_update();
uint8_t read_keys();
int32_t player_x();
int32_t player_y();
uint8_t player_alive();
void player_hit();
