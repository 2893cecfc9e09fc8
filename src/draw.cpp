#include "draw.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <limits>

SDL_Surface* screen = nullptr;
SDL_Surface* sprite_sheet = nullptr;

namespace {

constexpr const char* sheet_path = "sample.png";

// SDL_Rect positions are 16-bit: anything beyond would wrap back onto the screen.
int16_t clamp16(int32_t v)
{
    return static_cast<int16_t>(std::clamp<int32_t>(v, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

}  // namespace

void sheet_load()
{
    // Drop the old sheet first, so a failed reload draws nothing stale and nothing piles up.
    sheet_free();
    sprite_sheet = IMG_Load(sheet_path);
}

void sheet_free()
{
    SDL_FreeSurface(sprite_sheet);
    sprite_sheet = nullptr;
}

void draw_cell(int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy)
{
    SDL_Rect src;
    src.x = static_cast<Sint16>(sx);
    src.y = static_cast<Sint16>(sy);
    src.w = static_cast<Uint16>(w);
    src.h = static_cast<Uint16>(h);
    SDL_Rect dst;
    dst.x = clamp16(dx);
    dst.y = clamp16(dy);
    dst.w = 0;
    dst.h = 0;
    SDL_UpperBlit(sprite_sheet, &src, screen, &dst);
}
