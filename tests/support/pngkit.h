// Sprite sheets made on the spot for the loader tests: a small PNG encoder with every
// colour type the loader meets, a chunk walker to cut and damage its output, and a BMP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pngkit {

using bytes = std::vector<uint8_t>;

struct rgba {
    uint8_t r, g, b, a;
};

// What the sheet should show at (x, y); the encoder stores it as the colour type allows.
using art_fn = rgba (*)(int32_t x, int32_t y);

// PNG colour types.
enum colour_type : uint8_t { GREY = 0, RGB = 2, PALETTE = 3, GREY_ALPHA = 4, RGBA = 6 };

struct png_spec {
    int32_t w, h;
    colour_type type;
    uint8_t depth;   // 8 or 16 (palette: 8)
    bool trns;       // palette: alpha of each entry; RGB: the colour of an alpha-0 pixel
    bool ancillary;  // cHRM and gAMA before the palette, tEXt and tIME before the
                     // image data, a second tEXt after it
    uint32_t idat_max_bytes;  // image data split into chunks of at most this size
    art_fn art;
};

// A whole file. Grey types store the red channel; the palette holds each distinct
// colour once (at most 256).
bytes encode(const png_spec& s);

struct chunk_pos {
    size_t offset;  // of the length field
    uint32_t length;
    std::string type;
};

// The chunks of a well-formed file, in order.
std::vector<chunk_pos> chunks(const bytes& png);

// Flips a byte of the chunk's CRC, leaving the structure intact.
void break_crc(bytes& png, const chunk_pos& c);

// Overwrites the chunk's length field.
void set_length(bytes& png, const chunk_pos& c, uint32_t length);

// An uncompressed 24-bit BMP of the art, alpha dropped.
bytes encode_bmp(int32_t w, int32_t h, art_fn art);

bool write_file(const char* path, const bytes& data);

}  // namespace pngkit
