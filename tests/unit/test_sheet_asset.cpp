// The committed sprite sheet, as SDL_image delivers it and as the game draws it: the
// layout, the colour key and where each picture sits inside its cell.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "draw.h"
#include "facts.h"
#include "testkit.h"

namespace {

constexpr int32_t sheet_w = 96;
constexpr int32_t sheet_h = 128;

// The ship's row is fixed, so only this many explosion rows ever reach the screen.
constexpr int32_t ship_y = facts::ship::y;
constexpr int32_t screen_h = facts::window::height;
constexpr int32_t explosion_rows_seen = screen_h - facts::ship::explosion_y;

// The shot is fired at the ship's x: its bolt must leave from the middle of the nose.
constexpr int32_t bolt_left = 14;
constexpr int32_t bolt_right = 17;
constexpr int32_t shot_step_px = facts::shot::speed;  // the bolt's first frame ends where the ship begins

// Darker than this a pixel is lost on the black screen, and was meant to be transparent.
constexpr int32_t min_visible_channel = 0x40;

struct box {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;  // inclusive; x1 < 0 when empty
    int32_t count = 0;
};

class SheetAsset : public ::testing::Test {
protected:
    void SetUp() override
    {
        sheet = IMG_Load(KROMBLAX_SHEET);
        ASSERT_NE(sheet, nullptr) << IMG_GetError();
        ASSERT_EQ(sheet->format->BitsPerPixel, 8) << "a palette sheet was expected";
    }
    void TearDown() override { SDL_FreeSurface(sheet); }

    uint8_t index_at(int32_t x, int32_t y) const
    {
        return static_cast<const uint8_t*>(sheet->pixels)[y * sheet->pitch + x];
    }
    bool visible(int32_t x, int32_t y) const { return index_at(x, y) != sheet->format->colorkey; }

    // Visible pixels of a cell, in the cell's own coordinates.
    box visible_box(const cell& c) const
    {
        box b;
        for (int32_t y = 0; y < c.h; y++)
            for (int32_t x = 0; x < c.w; x++)
                if (visible(c.sx + x, c.sy + y)) {
                    b.x0 = std::min(b.x0, x);
                    b.y0 = std::min(b.y0, y);
                    b.x1 = std::max(b.x1, x);
                    b.y1 = std::max(b.y1, y);
                    b.count++;
                }
        return b;
    }

    SDL_Surface* sheet = nullptr;
};

const char* cell_name(int id)
{
    static const char* const names[CELL_COUNT] = {"ship", "invader", "bomb", "shot", "explosion"};
    return names[id];
}

bool in_any_cell(int32_t x, int32_t y)
{
    for (const cell& c : cells)
        if (x >= c.sx && x < c.sx + c.w && y >= c.sy && y < c.sy + c.h)
            return true;
    return false;
}

}  // namespace

TEST_F(SheetAsset, ComesAsAColourKeyedEightBitSheetBigEnoughForEveryCell)
{
    EXPECT_EQ(sheet->w, sheet_w);
    EXPECT_EQ(sheet->h, sheet_h);
    // Eight bits (checked on loading) with a key is the fast keyed blit; an alpha
    // sheet would be blended.
    EXPECT_TRUE(sheet->flags & SDL_SRCCOLORKEY);
    EXPECT_FALSE(sheet->flags & SDL_SRCALPHA);
    for (const cell& c : cells) {
        EXPECT_LE(c.sx + c.w, sheet->w);
        EXPECT_LE(c.sy + c.h, sheet->h);
    }
}

TEST_F(SheetAsset, EveryCellHasAClearBorderAndNothingLiesOutsideTheCells)
{
    // A picture touching its cell's edge looks cut off when drawn, or bleeds into the next cell.
    for (int id = 0; id < CELL_COUNT; id++) {
        const cell& c = cells[id];
        for (int32_t y = 0; y < c.h; y++)
            for (int32_t x = 0; x < c.w; x++) {
                const bool border = x == 0 || y == 0 || x == c.w - 1 || y == c.h - 1;
                if (border) {
                    EXPECT_FALSE(visible(c.sx + x, c.sy + y))
                        << cell_name(id) << " border pixel " << x << "," << y;
                }
            }
    }
    for (int32_t y = 0; y < sheet->h; y++)
        for (int32_t x = 0; x < sheet->w; x++)
            if (!in_any_cell(x, y)) {
                EXPECT_FALSE(visible(x, y)) << "pixel outside the cells at " << x << "," << y;
            }
}

TEST_F(SheetAsset, EveryCellShowsSomethingBrightEnoughForTheBlackScreen)
{
    for (int id = 0; id < CELL_COUNT; id++) {
        const cell& c = cells[id];
        EXPECT_GT(visible_box(c).count, 0) << cell_name(id) << " is empty";
        for (int32_t y = 0; y < c.h; y++)
            for (int32_t x = 0; x < c.w; x++) {
                if (!visible(c.sx + x, c.sy + y))
                    continue;
                const SDL_Color& col = sheet->format->palette->colors[index_at(c.sx + x, c.sy + y)];
                EXPECT_GE(std::max({col.r, col.g, col.b}), min_visible_channel)
                    << cell_name(id) << " pixel " << x << "," << y << " is too dark to see";
            }
    }
}

TEST_F(SheetAsset, ShipAndInvaderAreCentredAndTheShotIsANarrowBoltFromTheNose)
{
    // The hit tests are symmetric about the cell's middle, and so must the pictures be.
    for (cell_id id : {CELL_SHIP, CELL_INVADER}) {
        const box b = visible_box(cells[id]);
        EXPECT_EQ(b.x0 + b.x1, cells[id].w - 1) << cell_name(id) << " spans " << b.x0 << ".." << b.x1;
    }

    // The ship's top row is its nose, under the bolt's column.
    const cell& ship = cells[CELL_SHIP];
    const box sb = visible_box(ship);
    for (int32_t x = 0; x < ship.w; x++)
        if (visible(ship.sx + x, ship.sy + sb.y0)) {
            EXPECT_GE(x, bolt_left) << "nose pixel at " << x;
            EXPECT_LE(x, bolt_right) << "nose pixel at " << x;
        }

    const box bolt = visible_box(cells[CELL_SHOT]);
    EXPECT_GE(bolt.x0, bolt_left);
    EXPECT_LE(bolt.x1, bolt_right);
    EXPECT_EQ(bolt.x0 + bolt.x1, cells[CELL_SHOT].w - 1) << "bolt is off centre";
    EXPECT_LT(bolt.y1, shot_step_px) << "the bolt's first frame would cover the ship";
}

TEST_F(SheetAsset, ExplosionIsCentredOnTheShipAndShowsInTheRowsThatReachTheScreen)
{
    const cell& e = cells[CELL_EXPLOSION];
    const box b = visible_box(e);
    ASSERT_GT(b.count, 0);

    // The middle is under the ship, which is drawn over it at (32, 32) of the cell.
    EXPECT_TRUE(visible(e.sx + e.w / 2, e.sy + e.h / 2));
    EXPECT_NEAR(b.x0 + b.x1, e.w - 1, 6) << "burst spans x " << b.x0 << ".." << b.x1;
    EXPECT_LT(b.y0, 16) << "the burst should climb well above the ship";

    int32_t seen = 0;
    int64_t sum_x = 0, sum_y = 0;
    for (int32_t y = 0; y < e.h; y++)
        for (int32_t x = 0; x < e.w; x++)
            if (visible(e.sx + x, e.sy + y)) {
                seen += y < explosion_rows_seen;
                sum_x += x;
                sum_y += y;
            }
    EXPECT_GE(seen * 10, b.count * 8) << seen << " of " << b.count << " pixels reach the screen";
    EXPECT_NEAR(double(sum_x) / b.count, e.w / 2.0, 4.0);
    EXPECT_NEAR(double(sum_y) / b.count, e.h / 2.0, 8.0);
}

// The game's own load and blit: the key lets the screen show through, everywhere else
// the cell's colours land as they are.
class ShipBlit : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ShipBlit, LeavesTheScreenWhereTheShipCellIsTransparent)
{
    const uint32_t background = GetParam();
    ASSERT_TRUE(testkit::start_dummy_video());
    ASSERT_FALSE(testkit::enter_scratch_dir(true).empty());
    sheet_load();
    ASSERT_NE(sprite_sheet, nullptr);

    SDL_Surface* src = sprite_sheet;
    ASSERT_EQ(src->format->BitsPerPixel, 8);
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, background >> 16, background >> 8, background));
    constexpr int32_t at_x = 300, at_y = 440;
    draw_cell(CELL_SHIP, at_x, at_y);

    const cell& c = cells[CELL_SHIP];
    int32_t drawn = 0;
    for (int32_t y = -1; y <= c.h; y++)
        for (int32_t x = -1; x <= c.w; x++) {
            const bool inside = x >= 0 && y >= 0 && x < c.w && y < c.h;
            uint32_t want = background;
            if (inside) {
                const uint8_t idx = static_cast<const uint8_t*>(src->pixels)[(c.sy + y) * src->pitch + c.sx + x];
                if (idx != src->format->colorkey) {
                    const SDL_Color& col = src->format->palette->colors[idx];
                    want = uint32_t(col.r) << 16 | uint32_t(col.g) << 8 | col.b;
                    drawn++;
                }
            }
            ASSERT_EQ(testkit::pixel(at_x + x, at_y + y), want) << "at cell " << x << "," << y;
        }
    EXPECT_GT(drawn, 0);
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, ShipBlit, ::testing::Values(0x000000u, 0x3366ccu),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("OnTheBlackScreen")
                                                    : std::string("OnAColouredFill");
                         });
