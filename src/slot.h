// The record every table of moving things is made of.
#pragma once

#include <cstdint>

struct slot {
    int32_t x;
    int32_t y;
    int32_t active;  // 0 or 1
};

// What the y accessors return for an empty slot; no live thing is ever at y -1.
constexpr int32_t NO_ENTITY = -1;
