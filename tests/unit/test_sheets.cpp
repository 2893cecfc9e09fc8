// Whatever lies in "sample.png", the game runs its frames and quits normally; a sheet
// that cannot be read whole leaves a black window, and one that can is drawn as it declares.
#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "draw.h"
#include "facts.h"
#include "main.h"
#include "pngkit.h"
#include "testkit.h"

using pngkit::bytes;
using pngkit::rgba;

namespace {

// --- the artwork ------------------------------------------------------------

// The ship cell has a two-pixel edge and an 8x8 core; each art function decides how
// transparent they are, and cells keep their own colour so a wrong cell shows.
constexpr rgba ship_rgb = {200, 40, 40, 255};
constexpr rgba edge_rgb = {255, 0, 255, 255};
constexpr rgba core_rgb = {40, 200, 220, 255};
constexpr rgba invader_rgb = {40, 200, 40, 255};
constexpr rgba shot_rgb = {40, 40, 200, 255};
constexpr rgba explosion_rgb = {230, 200, 30, 255};
constexpr rgba beyond_rgb = {20, 20, 20, 255};  // past the cell layout on big sheets

enum part { EDGE, CORE, SHIP, INVADER, SHOT, EXPLOSION, BEYOND };

part part_at(int32_t x, int32_t y)
{
    if (x < 32 && y < 32) {
        if (x < 2 || y < 2 || x >= 30 || y >= 30)
            return EDGE;
        if (x >= 12 && x < 20 && y >= 12 && y < 20)
            return CORE;
        return SHIP;
    }
    if (y < 32)
        return x < 64 ? INVADER : x < 96 ? SHOT : BEYOND;
    return x < 96 && y < 128 ? EXPLOSION : BEYOND;
}

rgba colour_of(part p)
{
    constexpr std::array<rgba, 7> colours = {edge_rgb, core_rgb,      ship_rgb,  invader_rgb,
                                             shot_rgb, explosion_rgb, beyond_rgb};
    return colours[p];
}

rgba with_alpha(rgba c, uint8_t a)
{
    c.a = a;
    return c;
}

rgba greyed(rgba c)
{
    uint8_t v = uint8_t((c.r * 3 + c.g * 6 + c.b) / 10);
    return {v, v, v, c.a};
}

// Edge fully transparent, everything else opaque: one transparent colour.
rgba art_keyed(int32_t x, int32_t y)
{
    part p = part_at(x, y);
    return with_alpha(colour_of(p), p == EDGE ? 0 : 255);
}

// Edge fully transparent and a half-transparent core.
rgba art_blended(int32_t x, int32_t y)
{
    part p = part_at(x, y);
    return with_alpha(colour_of(p), p == EDGE ? 0 : p == CORE ? 128 : 255);
}

rgba art_grey(int32_t x, int32_t y)
{
    return greyed(art_blended(x, y));
}

// --- what the ship square must show -------------------------------------------

enum shows {
    ANYTHING, // whatever SDL_image makes of it: only running and quitting are checked
    NOTHING,  // no sheet: the window stays black
    OPAQUE,   // every pixel as stored, alpha ignored
    KEYED,    // fully transparent pixels show the black screen, the rest opaque
    BLENDED,  // alpha-blended onto black
};

struct drawn_as {
    shows how;
    int32_t w, h;  // of the sheet: the ship cell is clipped to it
    pngkit::art_fn art;
};

uint32_t expected_pixel(const drawn_as& d, int32_t x, int32_t y)
{
    if (x >= d.w || y >= d.h)
        return 0;
    rgba p = d.art(x, y);
    if (d.how == KEYED && p.a == 0)
        return 0;
    if (d.how == BLENDED) {
        p.r = uint8_t(p.r * p.a / 255);
        p.g = uint8_t(p.g * p.a / 255);
        p.b = uint8_t(p.b * p.a / 255);
    }
    return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
}

// Blending rounds differently on the two SDL runtimes.
bool close_enough(uint32_t got, uint32_t want, int tolerance)
{
    for (int shift : {16, 8, 0}) {
        int a = int(got >> shift & 0xff), b = int(want >> shift & 0xff);
        if (std::abs(a - b) > tolerance)
            return false;
    }
    return true;
}

// --- the fixtures -------------------------------------------------------------

constexpr const char* sheet_name = "sample.png";

bool write_png(const pngkit::png_spec& s)
{
    return pngkit::write_file(sheet_name, pngkit::encode(s));
}

bool write_bytes(const bytes& b)
{
    return pngkit::write_file(sheet_name, b);
}

// The file that gets cut and damaged: every ancillary chunk we write, a palette with
// one transparent entry, and the image data spread over several chunks.
bytes full_sheet()
{
    return pngkit::encode({96, 128, pngkit::PALETTE, 8, true, true, 64, art_keyed});
}

constexpr drawn_as full_sheet_drawn = {KEYED, 96, 128, art_keyed};

bytes noise(size_t n, uint32_t seed)
{
    bytes b(n);
    for (uint8_t& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = uint8_t(seed >> 24);
    }
    return b;
}

struct sheet_case {
    std::string name;
    std::function<bool()> write;  // puts "sample.png" (or not) into the current directory
    drawn_as drawn;
};

void PrintTo(const sheet_case& c, std::ostream* os) { *os << c.name; }

constexpr drawn_as unreadable = {NOTHING, 0, 0, nullptr};

sheet_case png_case(const char* name, pngkit::png_spec s, shows how)
{
    return {name, [s] { return write_png(s); }, {how, s.w, s.h, s.art}};
}

std::vector<sheet_case> not_pictures()
{
    return {
        {"missing", [] { return true; }, unreadable},
        {"zero_bytes", [] { return write_bytes({}); }, unreadable},
        {"random_bytes", [] { return write_bytes(noise(4096, 7)); }, unreadable},
        {"png_signature_then_random_bytes",
         [] {
             bytes b = full_sheet();
             b.resize(8);
             bytes rest = noise(4096, 11);
             b.insert(b.end(), rest.begin(), rest.end());
             return write_bytes(b);
         },
         unreadable},
        {"png_first_bytes_then_text",
         [] {
             const std::string text = "\x89PNG, or so it says";
             return write_bytes(bytes(text.begin(), text.end()));
         },
         unreadable},
        {"text_file",
         [] {
             const std::string text = "This is not a picture.\nIt only has the name of one.\n";
             return write_bytes(bytes(text.begin(), text.end()));
         },
         unreadable},
        {"directory", [] { return mkdir(sheet_name, 0755) == 0; }, unreadable},
    };
}

// Every ancillary chunk we write, the image data in chunks of up to a mebibyte.
pngkit::png_spec sheet(int32_t w, int32_t h, pngkit::colour_type type, uint8_t depth, bool trns,
                       pngkit::art_fn art)
{
    return {w, h, type, depth, trns, true, 1u << 20, art};
}

pngkit::png_spec bare(pngkit::png_spec s)
{
    s.ancillary = false;
    return s;
}

std::vector<sheet_case> readable_sheets()
{
    using namespace pngkit;
    return {
        png_case("palette_one_transparent_entry", sheet(96, 128, PALETTE, 8, true, art_keyed), KEYED),
        png_case("palette_partly_transparent", sheet(96, 128, PALETTE, 8, true, art_blended), BLENDED),
        png_case("palette_without_transparency", sheet(96, 128, PALETTE, 8, false, art_blended), OPAQUE),
        png_case("rgb_without_alpha", sheet(96, 128, RGB, 8, false, art_blended), OPAQUE),
        png_case("rgb_with_transparent_colour", sheet(96, 128, RGB, 8, true, art_keyed), KEYED),
        png_case("rgba", sheet(96, 128, RGBA, 8, false, art_blended), BLENDED),
        png_case("grey", sheet(96, 128, GREY, 8, false, art_grey), OPAQUE),
        png_case("grey_with_alpha", sheet(96, 128, GREY_ALPHA, 8, false, art_grey), BLENDED),
        png_case("rgb_16_bit", sheet(96, 128, RGB, 16, false, art_blended), OPAQUE),
        png_case("rgba_16_bit", sheet(96, 128, RGBA, 16, false, art_blended), BLENDED),
        png_case("grey_16_bit", sheet(96, 128, GREY, 16, false, art_grey), OPAQUE),
        png_case("no_ancillary_chunks", bare(sheet(96, 128, RGBA, 8, false, art_blended)), BLENDED),
        png_case("one_pixel", sheet(1, 1, RGB, 8, false, art_blended), OPAQUE),
        png_case("one_pixel_keyed", sheet(1, 1, PALETTE, 8, true, art_keyed), KEYED),
        png_case("smaller_than_a_cell", sheet(16, 16, PALETTE, 8, true, art_keyed), KEYED),
        png_case("smaller_than_a_cell_rgba", sheet(16, 16, RGBA, 8, false, art_blended), BLENDED),
        png_case("4096_square", sheet(4096, 4096, RGB, 8, false, art_blended), OPAQUE),
        // SDL 1.2 keeps a row's length in 16 bits: this is as wide as a 32-bit surface gets.
        png_case("widest_surface_sdl_takes", sheet(16383, 40, RGBA, 8, false, art_blended), BLENDED),
        {"bmp_named_png", [] { return write_bytes(pngkit::encode_bmp(96, 128, art_blended)); },
         {OPAQUE, 96, 128, art_blended}},
        {"bytes_after_the_end_chunk",
         [] {
             bytes b = full_sheet();
             bytes rest = noise(100, 3);
             b.insert(b.end(), rest.begin(), rest.end());
             return write_bytes(b);
         },
         full_sheet_drawn},
    };
}

// Sheets SDL 1.2 refuses to make a surface for: they must be turned down, not overrun.
std::vector<sheet_case> oversized_sheets()
{
    using namespace pngkit;
    return {
        png_case("wider_than_sdl_takes", sheet(16384, 40, RGBA, 8, false, art_blended), NOTHING),
        png_case("wider_than_a_16_bit_row", sheet(70000, 40, PALETTE, 8, true, art_keyed), NOTHING),
        png_case("taller_than_sdl_takes", sheet(40, 65536, GREY, 8, false, art_grey), NOTHING),
    };
}

// Where the first image-data chunk starts, and where the last one ends.
struct image_data_span {
    size_t first, end;
};

image_data_span image_data_of(const bytes& png)
{
    image_data_span span{0, 0};
    for (const pngkit::chunk_pos& c : pngkit::chunks(png))
        if (c.type == "IDAT") {
            if (span.first == 0)
                span.first = c.offset;
            span.end = c.offset + 12 + c.length;
        }
    return span;
}

// Cut before the image data, SDL_image would never return, so the loader must turn the file
// down; cut inside the image data, SDL_image gives up; behind it, SDL_image never looks.
drawn_as drawn_cut_at(size_t n)
{
    return n < image_data_of(full_sheet()).end ? unreadable : full_sheet_drawn;
}

// The full sheet cut at and inside every chunk, as a download cut short would leave it.
std::vector<sheet_case> cut_sheets()
{
    std::vector<sheet_case> list;
    // Other formats are left to SDL_image, which turns a cut BMP down by itself.
    auto cut_bmp = [](size_t n) {
        return [n] {
            bytes b = pngkit::encode_bmp(96, 128, art_blended);
            b.resize(n);
            return write_bytes(b);
        };
    };
    list.push_back({"bmp_cut_in_header", cut_bmp(30), unreadable});
    list.push_back({"bmp_cut_in_pixels", cut_bmp(54 + 96 * 3 * 64), unreadable});  // half the rows
    auto cut_at = [](size_t n) {
        return [n] {
            bytes b = full_sheet();
            b.resize(n);
            return write_bytes(b);
        };
    };
    list.push_back({"cut_in_signature", cut_at(4), unreadable});
    const bytes whole = full_sheet();
    int i = 0;
    for (const pngkit::chunk_pos& c : pngkit::chunks(whole)) {
        std::string at = "cut_" + std::to_string(i++) + "_" + c.type;
        auto add = [&](const std::string& where, size_t n) {
            list.push_back({at + where, cut_at(n), drawn_cut_at(n)});
        };
        add("_before_it", c.offset);
        add("_in_length", c.offset + 2);
        add("_in_type", c.offset + 6);
        if (c.length > 1)
            add("_in_data", c.offset + 8 + c.length / 2);
        add("_in_crc", c.offset + 8 + c.length + 2);
    }
    return list;
}

// Tails a copy or a download may have damaged behind the image data, where SDL_image
// never reads: each still gives the whole sheet.
std::vector<sheet_case> damaged_tails()
{
    auto tail = [](const char* name, std::function<void(bytes&, size_t)> damage) {
        return sheet_case{name,
                          [damage] {
                              bytes b = full_sheet();
                              damage(b, image_data_of(b).end);
                              return write_bytes(b);
                          },
                          full_sheet_drawn};
    };
    constexpr size_t end_chunk_bytes = 12;
    return {
        tail("tail_intact", [](bytes&, size_t) {}),
        tail("tail_without_end_chunk", [](bytes& b, size_t) { b.resize(b.size() - end_chunk_bytes); }),
        tail("tail_end_chunk_crc_short_by_1", [](bytes& b, size_t) { b.resize(b.size() - 1); }),
        tail("tail_end_chunk_crc_short_by_4", [](bytes& b, size_t) { b.resize(b.size() - 4); }),
        tail("tail_garbage_before_end_chunk",
             [](bytes& b, size_t) {
                 const bytes junk = noise(37, 5);
                 b.insert(b.end() - end_chunk_bytes, junk.begin(), junk.end());
             }),
        tail("tail_text_after_image_data_cut_off",
             [](bytes& b, size_t image_end) { b.resize(image_end + 10); }),
    };
}

// A damaged critical chunk makes libpng give up; a damaged ancillary one is dropped with
// a warning and the sheet still loads (without its transparency, if that was the chunk).
drawn_as drawn_with_bad_crc_in(const std::string& type)
{
    if (type == "IHDR" || type == "PLTE" || type == "IDAT")
        return unreadable;
    if (type == "tRNS")
        return {OPAQUE, 96, 128, art_keyed};
    return full_sheet_drawn;
}

// Complete files with one chunk damaged.
std::vector<sheet_case> damaged_sheets()
{
    std::vector<sheet_case> list;
    const bytes whole = full_sheet();
    int i = 0;
    for (const pngkit::chunk_pos& c : pngkit::chunks(whole)) {
        size_t index = size_t(i);
        std::string at = std::to_string(i++) + "_" + c.type;
        list.push_back({"bad_crc_" + at,
                        [index] {
                            bytes b = full_sheet();
                            pngkit::break_crc(b, pngkit::chunks(b)[index]);
                            return write_bytes(b);
                        },
                        drawn_with_bad_crc_in(c.type)});
    }
    // Lengths that point far past the end, up to ones that wrap 32-bit offset arithmetic.
    for (uint32_t length : {0x7fffffffu, 0x80000000u, 0xfffffff4u, 0xffffffffu}) {
        list.push_back({"tEXt_length_" + std::to_string(length),
                        [length] {
                            bytes b = full_sheet();
                            for (const pngkit::chunk_pos& c : pngkit::chunks(b))
                                if (c.type == "tEXt") {
                                    pngkit::set_length(b, c, length);
                                    break;
                                }
                            return write_bytes(b);
                        },
                        unreadable});
    }
    return list;
}

constexpr int scrambled_sheet_count = 64;

// One to four bytes of the full sheet changed behind the signature, and about half of
// the files cut short as well; about one in eight of these used to hang the loader.
bytes scrambled_sheet(uint32_t seed)
{
    bytes b = full_sheet();
    const bytes r = noise(12, seed);
    auto past_signature = [&](uint8_t hi, uint8_t lo) {
        return 8 + (hi << 8 | lo) % (b.size() - 8);
    };
    for (int i = 0; i <= r[0] % 4; i++)
        b[past_signature(r[1 + 2 * i], r[2 + 2 * i])] ^= r[9] | 1;
    if (r[10] & 1)
        b.resize(past_signature(r[10], r[11]));
    return b;
}

std::vector<sheet_case> scrambled_sheets()
{
    std::vector<sheet_case> list;
    for (uint32_t seed = 1; seed <= scrambled_sheet_count; seed++)
        list.push_back({"scrambled_" + std::to_string(seed),
                        [seed] { return write_bytes(scrambled_sheet(seed)); },
                        {ANYTHING, 0, 0, nullptr}});
    return list;
}

std::vector<sheet_case> all_cases()
{
    std::vector<sheet_case> all;
    for (auto part : {not_pictures, readable_sheets, oversized_sheets, cut_sheets, damaged_tails,
                      damaged_sheets, scrambled_sheets}) {
        std::vector<sheet_case> some = part();
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

// --- the loop, watched at its flips -----------------------------------------

constexpr int frames_to_run = 300;
constexpr int32_t ship_x = facts::ship::start_x;
constexpr int32_t ship_y = facts::ship::y;
constexpr int32_t cell_px = 32;

int flips = 0;
bool sheet_at_first_flip = false;
bool anything_drawn_at_first_flip = false;
std::array<uint32_t, cell_px * cell_px> ship_square{};
SDL_Event quit_event{};

}  // namespace

extern "C" int __real_SDL_Flip(SDL_Surface*);
extern "C" int __wrap_SDL_Flip(SDL_Surface* s)
{
    flips++;
    if (flips == 1) {
        sheet_at_first_flip = sprite_sheet != nullptr;
        for (int32_t y = 0; y < cell_px; y++)
            for (int32_t x = 0; x < cell_px; x++)
                ship_square[size_t(y * cell_px + x)] = testkit::pixel(ship_x + x, ship_y + y);
        for (int32_t y = 0; y < 480; y += 2)
            for (int32_t x = 0; x < 640; x += 2)
                anything_drawn_at_first_flip |= testkit::pixel(x, y) != 0;
    }
    if (flips == frames_to_run) {
        quit_event.type = SDL_QUIT;
        SDL_PushEvent(&quit_event);
    }
    return __real_SDL_Flip(s);
}

class Sheets : public ::testing::TestWithParam<sheet_case> {
protected:
    void SetUp() override
    {
        dir = testkit::enter_scratch_dir(false);
        ASSERT_FALSE(dir.empty());
    }
    // The bigger sheets weigh megabytes; a failed case keeps its file to look at.
    void TearDown() override
    {
        if (HasFailure())
            return;
        std::error_code ignored;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

TEST_P(Sheets, GameRunsItsFramesQuitsNormallyAndDrawsTheSheetAsItDeclares)
{
    const sheet_case& c = GetParam();
    ASSERT_TRUE(c.write()) << "in " << dir;
    setenv("SDL_VIDEODRIVER", "dummy", 1);

    EXPECT_EQ(game_main(1, nullptr), 0);
    EXPECT_EQ(flips, frames_to_run);
    EXPECT_EQ(screen, nullptr);
    EXPECT_EQ(sprite_sheet, nullptr);

    const drawn_as& d = c.drawn;
    if (d.how == ANYTHING)
        return;
    if (d.how == NOTHING) {
        EXPECT_FALSE(sheet_at_first_flip);
        EXPECT_FALSE(anything_drawn_at_first_flip) << "the window must stay black";
        return;
    }
    ASSERT_TRUE(sheet_at_first_flip);
    const int tolerance = d.how == BLENDED ? 1 : 0;
    int wrong = 0;
    for (int32_t y = 0; y < cell_px; y++) {
        for (int32_t x = 0; x < cell_px; x++) {
            uint32_t got = ship_square[size_t(y * cell_px + x)];
            uint32_t want = expected_pixel(d, x, y);
            if (!close_enough(got, want, tolerance) && wrong++ < 5)
                ADD_FAILURE() << "ship pixel " << x << "," << y << " (of the ship at ship.start_x, ship.y): got "
                              << std::hex << got << " want " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Sheets, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.name; });

// --- the guard's verdict, file by file -----------------------------------------

namespace {

struct verdict_case {
    std::string name;
    bytes file;
    bool passed;  // handed to SDL_image
};

void PrintTo(const verdict_case& c, std::ostream* os) { *os << c.name; }

bytes cut(bytes b, size_t n)
{
    b.resize(n);
    return b;
}

// SDL_image never returns from a file cut before its image data starts, so those are
// turned down; cut anywhere later, it gives up or loads by itself.
std::vector<verdict_case> verdict_cases()
{
    const bytes whole = full_sheet();
    const image_data_span span = image_data_of(whole);
    std::vector<verdict_case> list = {
        {"whole", whole, true},
        {"cut_after_the_signature", cut(whole, 8), false},
        {"cut_before_the_image_data", cut(whole, span.first), false},
        {"cut_in_the_first_image_data_head", cut(whole, span.first + 4), false},
        {"cut_after_the_first_image_data_head", cut(whole, span.first + 8), true},
        {"cut_in_the_last_image_data_crc", cut(whole, span.end - 2), true},
        {"cut_after_the_image_data", cut(whole, span.end), true},
        {"cut_in_the_end_chunk_crc", cut(whole, whole.size() - 1), true},
    };
    int i = 0;
    for (const pngkit::chunk_pos& c : pngkit::chunks(whole)) {
        const std::string at = std::to_string(i++) + "_" + c.type;
        if (c.offset >= span.first)
            break;
        for (size_t n : {c.offset + 2, c.offset + 6, c.offset + 8 + c.length / 2,
                         c.offset + 8 + c.length + 2})
            list.push_back({"cut_in_" + at + "_at_" + std::to_string(n), cut(whole, n), false});
    }
    return list;
}

}  // namespace

class SheetGuard : public ::testing::TestWithParam<verdict_case> {};

TEST_P(SheetGuard, TurnsDownOnlyWhatSdlImageWouldNeverReturnFrom)
{
    const verdict_case& c = GetParam();
    SDL_RWops* rw = SDL_RWFromConstMem(c.file.data(), int(c.file.size()));
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(sheet_readable(rw), c.passed);
    SDL_RWclose(rw);
}

INSTANTIATE_TEST_SUITE_P(Cuts, SheetGuard, ::testing::ValuesIn(verdict_cases()),
                         [](const auto& info) { return info.param.name; });

// --- a damaged tail, surface by surface --------------------------------------------

namespace {

struct surface_copy {
    int w = 0, h = 0, bpp = 0;
    bool keyed = false;
    uint32_t key = 0;
    std::vector<uint8_t> rows;
};

// What sheet_load made of the "sample.png" at hand.
surface_copy loaded_sheet()
{
    surface_copy c;
    sheet_load();
    SDL_Surface* s = sprite_sheet;
    if (!s)
        return c;
    c.w = s->w;
    c.h = s->h;
    c.bpp = s->format->BitsPerPixel;
    c.keyed = (s->flags & SDL_SRCCOLORKEY) != 0;
    c.key = s->format->colorkey;
    SDL_LockSurface(s);
    const auto* px = static_cast<const uint8_t*>(s->pixels);
    for (int y = 0; y < s->h; y++)
        c.rows.insert(c.rows.end(), px + y * s->pitch, px + y * s->pitch + s->w * c.bpp / 8);
    SDL_UnlockSurface(s);
    sheet_free();
    return c;
}

class DamagedTail : public ::testing::TestWithParam<sheet_case> {};

TEST_P(DamagedTail, LoadsTheSamePixelsAndColourKeyAsTheIntactFile)
{
    ASSERT_FALSE(testkit::enter_scratch_dir(false).empty());
    ASSERT_TRUE(write_bytes(full_sheet()));
    const surface_copy intact = loaded_sheet();
    ASSERT_EQ(intact.w, 96);
    ASSERT_TRUE(intact.keyed);

    ASSERT_TRUE(GetParam().write());
    const surface_copy got = loaded_sheet();
    EXPECT_EQ(got.w, intact.w);
    EXPECT_EQ(got.h, intact.h);
    EXPECT_EQ(got.bpp, intact.bpp);
    EXPECT_EQ(got.keyed, intact.keyed);
    EXPECT_EQ(got.key, intact.key);
    EXPECT_TRUE(got.rows == intact.rows) << "the pixels differ from the intact file's";
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Tails, DamagedTail, ::testing::ValuesIn(damaged_tails()),
                         [](const auto& info) { return info.param.name; });

// The files of both tables, and the committed sheet, for the fuzzer to start from.
int write_sheet_corpus(const char* dir)
{
    namespace fs = std::filesystem;
    const fs::path to = fs::absolute(dir);
    int written = 0;
    auto keep = [&](const std::string& name) {
        std::error_code e;
        if (fs::is_regular_file(sheet_name, e) && fs::copy_file(sheet_name, to / (name + ".png"), e))
            written++;
    };
    for (const sheet_case& c : all_cases()) {
        if (testkit::enter_scratch_dir(false).empty() || !c.write())
            return -1;
        keep(c.name);
    }
    for (const verdict_case& c : verdict_cases()) {
        if (testkit::enter_scratch_dir(false).empty() || !write_bytes(c.file))
            return -1;
        keep("guard_" + c.name);
    }
    if (testkit::enter_scratch_dir(true).empty())
        return -1;
    keep("committed_sheet");
    return written;
}
