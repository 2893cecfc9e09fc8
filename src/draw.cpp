#include "draw.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <array>
#include <cstring>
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

constexpr std::array<uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// SDL_image takes a file for a PNG on these first bytes alone.
constexpr int32_t png_sniff_bytes = 4;
constexpr int32_t png_chunk_head_bytes = 8;  // length, type
constexpr int32_t png_chunk_crc_bytes = 4;
constexpr uint32_t png_max_chunk_bytes = 0x7fffffff;

uint32_t read_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// libpng, as SDL_image drives it, reads on at the end of the file as if more were there:
// cut inside a chunk before the image data, it goes back to the chunk it had, warns of a
// bad CRC and reads it again, without end. So every chunk up to the first image-data
// chunk, and that chunk's head, must lie wholly inside the file. From there on libpng
// takes nothing but image data and gives up at the first thing wrong, and SDL_image
// never reads past the image data, so the rest of the file is left to them.
bool sheet_readable(SDL_RWops* rw)
{
    std::array<uint8_t, png_signature.size()> sig{};
    const int got = SDL_RWread(rw, sig.data(), 1, int(sig.size()));
    const bool looks_png = got >= png_sniff_bytes &&
                           std::memcmp(sig.data(), png_signature.data(), png_sniff_bytes) == 0;
    if (!looks_png)
        return true;  // SDL_image tells the other formats apart itself
    if (got < int(sig.size()) || sig != png_signature)
        return false;

    const int64_t file_bytes = SDL_RWseek(rw, 0, RW_SEEK_END);
    int64_t at = int64_t(sig.size());
    while (at + png_chunk_head_bytes <= file_bytes) {
        std::array<uint8_t, png_chunk_head_bytes> head{};
        if (SDL_RWseek(rw, int(at), RW_SEEK_SET) != at ||
            SDL_RWread(rw, head.data(), 1, png_chunk_head_bytes) != png_chunk_head_bytes)
            return false;
        if (std::memcmp(head.data() + 4, "IDAT", 4) == 0)
            return true;
        const uint32_t length = read_be32(head.data());
        if (length > png_max_chunk_bytes)
            return false;
        at += png_chunk_head_bytes + int64_t(length) + png_chunk_crc_bytes;
    }
    return false;
}

void sheet_load()
{
    // Drop the old sheet first, so a failed reload draws nothing stale and nothing piles up.
    sheet_free();
    sprite_sheet = sheet_open(sheet_path);
}

SDL_Surface* sheet_decode(SDL_RWops* rw)
{
    if (!rw)
        return nullptr;
    if (!sheet_readable(rw) || SDL_RWseek(rw, 0, RW_SEEK_SET) != 0) {
        SDL_RWclose(rw);
        return nullptr;
    }
    return IMG_Load_RW(rw, 1);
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
