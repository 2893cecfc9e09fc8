/*
 * Gives the in-process tests a game they can drive by hand: SDL's clock calls land on a counter,
 * held keys are written into SDL's own key array, and frames run one at a time. start_wave sets
 * the scene in a fixed order: scratch directory, flat sheet, dummy video, wave reset. A test then
 * holds keys, calls loop_frame and reads positions or pixels. The clock, the delay log and the
 * scratch path are file-level state that carries over between tests in one process.
 */
#include "testkit.h"

#include <array>
#include <cstdlib>

#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "bombs.h"
#include "draw.h"
#include "facts.h"
#include "invaders.h"
#include "main.h"
#include "player.h"
#include "shot.h"
#include "slot.h"

namespace {

uint32_t now = 0;
uint32_t step = 0;
std::vector<uint32_t> delay_log;
std::string scratch;

// The error_code overload keeps a failed removal from throwing, which inside an atexit handler
// would end the process through std::terminate.
void remove_scratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

// The linker sends the game's calls here (-Wl,--wrap=SDL_GetTicks,--wrap=SDL_Delay).
extern "C" Uint32 __wrap_SDL_GetTicks()
{
    uint32_t t = now;
    now += step;
    return t;
}

extern "C" void __wrap_SDL_Delay(Uint32 ms)
{
    delay_log.push_back(ms);
    now += ms;
}

namespace testkit {

void clock_set(uint32_t now_ms)
{
    now = now_ms;
}

uint32_t clock_now()
{
    return now;
}

void clock_set_step(uint32_t ms_per_get_ticks)
{
    step = ms_per_get_ticks;
}

const std::vector<uint32_t>& delays()
{
    return delay_log;
}

void delays_clear()
{
    delay_log.clear();
}

bool start_dummy_video()
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    return video_init();
}

// Writes straight into the array SDL keeps, without a key event. The key stays held over later
// frames until hold(key, false), release_all or a real event changes it.
void hold(SDLKey key, bool down)
{
    SDL_GetKeyState(nullptr)[key] = down ? 1 : 0;
}

void release_all()
{
    int n = 0;
    Uint8* keys = SDL_GetKeyState(&n);
    for (int i = 0; i < n; i++)
        keys[i] = 0;
}

// pitch is in bytes, so the row is found on a byte pointer and only then indexed as 32-bit pixels;
// this needs a 32-bit screen. SDL_GetRGB undoes the screen's own channel order.
uint32_t pixel(int x, int y)
{
    SDL_LockSurface(screen);
    const auto* row = static_cast<const uint8_t*>(screen->pixels) + y * screen->pitch;
    uint32_t raw = reinterpret_cast<const uint32_t*>(row)[x];
    SDL_UnlockSurface(screen);
    Uint8 r, g, b;
    SDL_GetRGB(raw, screen->format, &r, &g, &b);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

bool loop_frame()
{
    SDL_Rect all = {0, 0, 640, 480};
    SDL_FillRect(screen, &all, 0);
    frame_update();
    SDL_Flip(screen);
    if (!poll_events())
        return false;
    pace_frame();
    return true;
}

bool write_flat_sheet()
{
    // The zero alpha mask makes the surface opaque. Ship, invader and shot share the top 32 rows
    // and the explosion takes the 96x96 below them, which fills 96x128 exactly.
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 96, 128, 32, 0xff0000, 0x00ff00, 0x0000ff, 0);
    if (!s)
        return false;
    struct area {
        int x, y, w, h;
        uint32_t rgb;
    };
    const area areas[] = {{0, 0, 32, 32, flat_ship},
                          {32, 0, 32, 32, flat_invader},
                          {64, 0, 32, 32, flat_shot},
                          {0, 32, 96, 96, flat_explosion}};
    for (const area& a : areas) {
        SDL_Rect r = {Sint16(a.x), Sint16(a.y), Uint16(a.w), Uint16(a.h)};
        SDL_FillRect(s, &r, a.rgb);
    }
    bool ok = SDL_SaveBMP(s, "sample.png") == 0;
    SDL_FreeSurface(s);
    return ok;
}

std::string enter_scratch_dir(bool with_sheet)
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "kromblax-test-XXXXXX").string();
    // mkdtemp fills in the X's in place. On failure the empty path is returned, with the working
    // directory and the old scratch directory left as they were.
    if (!mkdtemp(pattern.data()))
        return {};
    // One per test process; it goes when the process ends.
    if (scratch.empty())
        std::atexit(remove_scratch);
    else
        remove_scratch();
    scratch = pattern;
    fs::current_path(pattern);
    if (with_sheet)
        fs::copy_file(KROMBLAX_SHEET, fs::path(pattern) / "sample.png");
    return pattern;
}

void start_wave()
{
    enter_scratch_dir(false);
    ASSERT_TRUE(write_flat_sheet());
    ASSERT_TRUE(start_dummy_video());
    // rand() without a seed behaves as after srand(1), so each wave begins with a fresh program's
    // sequence.
    std::srand(1);
    wave_reset();
    // The tests pick invaders by index from the facts: stop before one is out of range.
    ASSERT_EQ(invaders_alive_count(), facts::formation::count)
        << "a wave starts with formation.rows " << facts::formation::rows << " x formation.columns "
        << facts::formation::columns << " invaders";
    // Where every test starts from, so that a test built on it names the fact, not a
    // number it derived from it.
    ASSERT_EQ(player_x(), facts::ship::start_x) << "the ship starts at ship.start_x";
    ASSERT_EQ(player_y(), facts::ship::y) << "the ship stands on row ship.y";
    namespace formation = facts::formation;
    for (int n = 0; n < formation::count; n++) {
        ASSERT_EQ(invader_x(n), formation::x_of(n % formation::columns))
            << "invader " << n << " starts at formation.left_x + formation.pitch * column";
        ASSERT_EQ(invader_y(n), formation::y_of(n / formation::columns))
            << "invader " << n << " starts at formation.pitch * row";
    }
}

int bombs_active()
{
    int n = 0;
    for (int i = 0; i < BOMB_SLOTS; i++)
        n += bomb_y(i) != NO_ENTITY;
    return n;
}

// For a shot last seen at 200, a y of 424 now means a new one, while 184 is the same shot one
// climb later.
bool shot_left(int32_t y_before, int frame)
{
    int32_t y = shot_y(0);
    // A shot only climbs: one that stands lower than the last one did is a new one.
    bool left = y != NO_ENTITY && (y_before == NO_ENTITY || y > y_before);
    if (left) {
        EXPECT_EQ(y, facts::shot::first_y)
            << "the shot that left in frame " << frame << " stands at y " << y
            << ": a shot's first y is the ship's row (ship.y " << facts::ship::y
            << ") minus one climb (shot.speed " << facts::shot::speed << ")";
    }
    return left;
}

// Remembers which slots were taken, then repeats the offer until a free one fills. No bombs_update
// runs in between, so no bomb moves; with the slots full from the start the loop runs out and
// gives -1.
int dropped_slot(int32_t x, int32_t y)
{
    std::array<bool, BOMB_SLOTS> busy{};
    for (int b = 0; b < BOMB_SLOTS; b++)
        busy[size_t(b)] = bomb_y(b) != NO_ENTITY;
    for (int i = 0; i < 100000; i++) {
        bomb_try_drop(x, y);
        for (int b = 0; b < BOMB_SLOTS; b++)
            if (!busy[size_t(b)] && bomb_y(b) != NO_ENTITY)
                return b;
    }
    return -1;
}

bool force_drop(int32_t x, int32_t y)
{
    return dropped_slot(x, y) >= 0;
}

}  // namespace testkit
