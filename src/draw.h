// The display surface, the sprite sheet and the one way anything reaches the screen.
#pragma once

#include <array>
#include <cstdint>

struct SDL_Surface;
struct SDL_RWops;

extern SDL_Surface* screen;        // owned by SDL
extern SDL_Surface* sprite_sheet;  // null when "sample.png" could not be read

struct cell {
    int32_t sx, sy, w, h;
};

enum cell_id { CELL_SHIP, CELL_INVADER, CELL_BOMB, CELL_SHOT, CELL_EXPLOSION, CELL_COUNT };

// Where each picture lies on the sheet; the bomb reuses the invader.
constexpr std::array<cell, CELL_COUNT> cells = {{
    {0, 0, 32, 32},    // ship
    {32, 0, 32, 32},   // invader
    {32, 0, 32, 32},   // bomb
    {64, 0, 32, 32},   // shot
    {0, 32, 96, 96},   // explosion, centred on the ship when drawn 32 up and left
}};

void sheet_load();
// The sheet at path, decoded, or null: where it is looked for and what decodes it is the
// platform's, so each build adds the one definition from its edge (src/linux/,
// src/windows/, web/).
SDL_Surface* sheet_open(const char* path);
// For the edges that read real files: rw (null, or standing at the file's start) handed
// to SDL_image if sheet_readable lets it go there, and closed either way.
SDL_Surface* sheet_decode(SDL_RWops* rw);
// Whether the file behind rw, standing at its start, may go to SDL_image: false for a PNG
// it would never return from. Leaves rw anywhere.
bool sheet_readable(SDL_RWops* rw);
void sheet_free();
void draw_cell(int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy);

// The shorthand every play-field module uses.
inline void draw_cell(cell_id id, int32_t dx, int32_t dy)
{
    const cell& c = cells[id];
    draw_cell(c.sx, c.sy, c.w, c.h, dx, dy);
}
