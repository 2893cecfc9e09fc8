// The frame pacing, the event drain and the one drawing operation.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "draw.h"
#include "invaders.h"
#include "main.h"
#include "player.h"
#include "facts.h"
#include "testkit.h"

using testkit::delays;

namespace {

constexpr uint32_t period = facts::timing::frame_period_ms;
constexpr uint32_t first_hold = facts::timing::first_frame_hold_ms;

}  // namespace

// --- pacing -----------------------------------------------------------------

TEST(Pacing, FirstFrameIsHeldOneSecondThenTheTickIsTakenAfterTheWait)
{
    testkit::clock_set(5000);
    EXPECT_EQ(last_frame_tick_value(), 0u);
    pace_frame();
    EXPECT_EQ(delays(), std::vector<uint32_t>{first_hold}) << "timing.first_frame_hold_ms " << first_hold;
    EXPECT_EQ(last_frame_tick_value(), 5000u + first_hold) << "timing.first_frame_hold_ms " << first_hold;
}

struct pace_case {
    const char* name;
    uint32_t last;     // tick at the end of the previous pacing
    uint32_t elapsed;  // time since then when the next pacing starts
    std::vector<uint32_t> waits;
};

void PrintTo(const pace_case& c, std::ostream* os) { *os << c.name; }

class PaceAfterFirst : public ::testing::TestWithParam<pace_case> {};

TEST_P(PaceAfterFirst, WaitsOutTheRestOfTheFramePeriod)
{
    const pace_case& c = GetParam();
    // The first pacing holds the first frame, so start it that long before the wanted tick.
    testkit::clock_set(c.last - first_hold);
    pace_frame();
    ASSERT_EQ(last_frame_tick_value(), c.last) << "the first pacing holds timing.first_frame_hold_ms " << first_hold;
    testkit::delays_clear();

    testkit::clock_set(c.last + c.elapsed);
    pace_frame();
    EXPECT_EQ(delays(), c.waits) << "the rest of timing.frame_period_ms " << period;
    EXPECT_EQ(last_frame_tick_value(), c.last + c.elapsed + (c.waits.empty() ? 0 : c.waits[0]))
        << "the rest of timing.frame_period_ms " << period;
}

INSTANTIATE_TEST_SUITE_P(
    Elapsed, PaceAfterFirst,
    ::testing::Values(pace_case{"no_time_gone", 5000, 0, {period}},
                      pace_case{"some_work_done", 5000, 5, {period - 5}},
                      pace_case{"one_ms_left", 5000, period - 1, {1}},
                      pace_case{"exactly_a_period", 5000, period, {}},
                      pace_case{"long_frame_not_made_up", 5000, 250, {}},
                      // the tick counter wraps after 49 days; the difference stays right
                      pace_case{"across_tick_wrap", 0xfffffffeu, 4, {period - 4}},
                      // past 2^31 ms (24.8 days) a signed difference would overflow
                      pace_case{"ends_at_2_pow_31", 0x7ffffff0u, period - 1, {1}},
                      pace_case{"starts_at_2_pow_31", 0x80000000u, 5, {period - 5}},
                      pace_case{"across_2_pow_31", 0x7ffffffeu, 4, {period - 4}},
                      pace_case{"long_frame_across_2_pow_31", 0x7fffff00u, 0x200, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pacing, EveryLaterFrameLastsTheWholePeriodWhenWorkTakesNoTime)
{
    testkit::clock_set(100);
    for (int i = 0; i < 5; i++)
        pace_frame();
    EXPECT_EQ(delays(), (std::vector<uint32_t>{first_hold, period, period, period, period}))
        << "timing.first_frame_hold_ms " << first_hold << ", then timing.frame_period_ms " << period;
}

// --- events -----------------------------------------------------------------

namespace {

SDL_Event key_event(Uint8 type, SDLKey sym)
{
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    return e;
}

SDL_Event simple_event(Uint8 type)
{
    SDL_Event e{};
    e.type = type;
    if (type == SDL_ACTIVEEVENT) {
        e.active.gain = 0;
        e.active.state = SDL_APPINPUTFOCUS;
    }
    return e;
}

const SDL_Event esc_down = key_event(SDL_KEYDOWN, SDLK_ESCAPE);
const SDL_Event esc_up = key_event(SDL_KEYUP, SDLK_ESCAPE);
const SDL_Event a_down = key_event(SDL_KEYDOWN, SDLK_a);
const SDL_Event space_up = key_event(SDL_KEYUP, SDLK_SPACE);
const SDL_Event quit = simple_event(SDL_QUIT);
const SDL_Event motion = simple_event(SDL_MOUSEMOTION);
const SDL_Event focus = simple_event(SDL_ACTIVEEVENT);

}  // namespace

struct poll_case {
    const char* name;
    std::vector<SDL_Event> queue;
    bool keep_running;
    std::vector<Uint8> left_behind;  // event types still queued afterwards
};

void PrintTo(const poll_case& c, std::ostream* os) { *os << c.name; }

class PollEvents : public ::testing::TestWithParam<poll_case> {};

TEST_P(PollEvents, OnlyEscapeOrQuitEndsAndNothingBehindItIsRead)
{
    const poll_case& c = GetParam();
    ASSERT_TRUE(testkit::start_dummy_video());
    while (SDL_PollEvent(nullptr)) {
        SDL_Event drop;
        SDL_PollEvent(&drop);
    }
    for (SDL_Event e : c.queue)
        ASSERT_EQ(SDL_PushEvent(&e), 0);

    EXPECT_EQ(poll_events(), c.keep_running);

    std::vector<Uint8> rest;
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_ALLEVENTS) == 1)
        rest.push_back(e.type);
    EXPECT_EQ(rest, c.left_behind);
    video_quit();
}

INSTANTIATE_TEST_SUITE_P(
    Queue, PollEvents,
    ::testing::Values(
        poll_case{"empty", {}, true, {}},
        poll_case{"escape_down", {esc_down}, false, {}},
        poll_case{"close_button", {quit}, false, {}},
        poll_case{"other_keys_releases_mouse_focus_are_dropped",
                  {a_down, esc_up, space_up, motion, focus}, true, {}},
        poll_case{"escape_first_leaves_quit_queued", {esc_down, quit}, false, {SDL_QUIT}},
        poll_case{"quit_first_leaves_escape_queued", {quit, esc_down}, false, {SDL_KEYDOWN}},
        poll_case{"escape_behind_others", {a_down, motion, esc_down, focus}, false,
                  {SDL_ACTIVEEVENT}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- drawing ----------------------------------------------------------------

namespace {

// A 96x128 8-bit sheet like ours: colour key on index 0, one colour per cell, and a
// transparent one-pixel frame around the ship so its edge shows the screen beneath.
SDL_Surface* keyed_sheet()
{
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 96, 128, 8, 0, 0, 0, 0);
    SDL_Color colours[] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0},
                           {255, 255, 0, 0}};
    SDL_SetColors(s, colours, 0, 5);
    SDL_FillRect(s, nullptr, 0);
    SDL_Rect ship = {1, 1, 30, 30}, invader = {32, 0, 32, 32}, shot = {64, 0, 32, 32},
             boom = {0, 32, 96, 96};
    SDL_FillRect(s, &ship, 1);
    SDL_FillRect(s, &invader, 2);
    SDL_FillRect(s, &shot, 3);
    SDL_FillRect(s, &boom, 4);
    SDL_SetColorKey(s, SDL_SRCCOLORKEY, 0);
    return s;
}

void clear_screen(uint32_t rgb)
{
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff));
}

}  // namespace

class DrawCell : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testkit::start_dummy_video());
        sprite_sheet = keyed_sheet();
        ASSERT_NE(sprite_sheet, nullptr);
    }
    void TearDown() override { video_quit(); }
};

TEST_F(DrawCell, CellsLandAtTheirPositionAndTransparentPixelsShowTheScreen)
{
    clear_screen(0x000000);
    draw_cell(CELL_SHIP, 300, 440);
    draw_cell(CELL_INVADER, 36, 0);
    draw_cell(CELL_SHOT, 300, 200);
    EXPECT_EQ(testkit::pixel(301, 441), 0xff0000u);
    EXPECT_EQ(testkit::pixel(330, 470), 0xff0000u);
    EXPECT_EQ(testkit::pixel(300, 440), 0x000000u) << "the keyed frame must stay see-through";
    EXPECT_EQ(testkit::pixel(331, 471), 0x000000u);
    EXPECT_EQ(testkit::pixel(299, 450), 0x000000u);
    EXPECT_EQ(testkit::pixel(36, 0), 0x00ff00u);
    EXPECT_EQ(testkit::pixel(67, 31), 0x00ff00u);
    EXPECT_EQ(testkit::pixel(68, 31), 0x000000u);
    EXPECT_EQ(testkit::pixel(315, 215), 0x0000ffu);
}

TEST_F(DrawCell, ExplosionIsClippedAtTheWindowEdges)
{
    namespace ship = facts::ship;
    constexpr int32_t width = facts::cells::explosion[2];
    constexpr int32_t right = facts::window::width - 1;
    constexpr int32_t bottom = facts::window::height - 1;

    clear_screen(0x000000);
    const int32_t left_x = ship::min_x - ship::explosion_offset;  // ship at the left limit
    draw_cell(CELL_EXPLOSION, left_x, ship::explosion_y);
    EXPECT_EQ(testkit::pixel(0, ship::explosion_y), 0xffff00u);
    EXPECT_EQ(testkit::pixel(left_x + width - 1, bottom), 0xffff00u);
    EXPECT_EQ(testkit::pixel(left_x + width, bottom), 0x000000u);
    EXPECT_EQ(testkit::pixel(0, ship::explosion_y - 1), 0x000000u);

    clear_screen(0x000000);
    const int32_t right_x = ship::max_x - ship::explosion_offset;  // ship at the right limit
    draw_cell(CELL_EXPLOSION, right_x, ship::explosion_y);
    EXPECT_EQ(testkit::pixel(right, ship::explosion_y), 0xffff00u);
    EXPECT_EQ(testkit::pixel(right_x, bottom), 0xffff00u);
    EXPECT_EQ(testkit::pixel(right_x - 1, bottom), 0x000000u);
}

TEST_F(DrawCell, PositionsBeyondSixteenBitsNeverWrapBackOntoTheScreen)
{
    // Each of these would land on screen if cut to 16 bits.
    const int32_t far[][2] = {{300 + 65536, 100}, {300 - 65536, 100}, {300, 100 + 65536},
                              {300, 100 - 65536}, {300, 100 + 131072}, {INT32_MAX, INT32_MAX},
                              {INT32_MIN, 100}};
    for (const auto& p : far) {
        clear_screen(0x000000);
        draw_cell(CELL_INVADER, p[0], p[1]);
        for (int y = 0; y < 480; y += 8)
            for (int x = 0; x < 640; x += 8)
                ASSERT_EQ(testkit::pixel(x, y), 0u) << "drawn for " << p[0] << "," << p[1];
    }
    // Positions inside the range are kept exactly, clipped by SDL.
    clear_screen(0x000000);
    draw_cell(CELL_INVADER, -31, 479);
    EXPECT_EQ(testkit::pixel(0, 479), 0x00ff00u);
    EXPECT_EQ(testkit::pixel(1, 479), 0x000000u);
}

TEST_F(DrawCell, WithoutASheetNothingIsDrawn)
{
    SDL_FreeSurface(sprite_sheet);
    sprite_sheet = nullptr;
    clear_screen(0x123456);
    draw_cell(CELL_EXPLOSION, 0, 0);
    EXPECT_EQ(testkit::pixel(10, 10), 0x123456u);
}

// --- the sheet --------------------------------------------------------------

TEST(SheetLoad, EachReloadReplacesTheSheetAndAFailedOneLeavesNothingStale)
{
    testkit::enter_scratch_dir(false);
    ASSERT_TRUE(testkit::start_dummy_video());
    sheet_load();
    EXPECT_EQ(sprite_sheet, nullptr);

    ASSERT_TRUE(testkit::write_flat_sheet());
    sheet_load();
    ASSERT_NE(sprite_sheet, nullptr);
    EXPECT_EQ(sprite_sheet->w, 96);

    std::remove("sample.png");
    sheet_load();
    EXPECT_EQ(sprite_sheet, nullptr) << "a failed reload must not keep drawing the old sheet";
    video_quit();
}

namespace {

constexpr uint32_t plain_grey = 0x808080;

// A 96x128 sheet of one colour, so any other colour on screen came from another sheet.
bool write_plain_sheet()
{
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 96, 128, 32, 0xff0000, 0x00ff00, 0x0000ff, 0);
    if (!s)
        return false;
    SDL_FillRect(s, nullptr, plain_grey);
    bool ok = SDL_SaveBMP(s, "sample.png") == 0;
    SDL_FreeSurface(s);
    return ok;
}

bool remove_sheet()
{
    return std::remove("sample.png") == 0;
}

}  // namespace

struct sheet_change_case {
    const char* name;
    bool (*change)();  // what happens to "sample.png" while a wave is played
    uint32_t drawn;    // what the next wave shows at the ship and the first invader
};

void PrintTo(const sheet_change_case& c, std::ostream* os) { *os << c.name; }

class SheetBetweenWaves : public ::testing::TestWithParam<sheet_change_case> {};

TEST_P(SheetBetweenWaves, TheNextWaveDrawsOnlyFromTheSheetAsItIsAtItsReset)
{
    const sheet_change_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(testkit::start_wave());
    ASSERT_TRUE(testkit::loop_frame());
    ASSERT_EQ(testkit::pixel(facts::ship::start_x, facts::ship::y), testkit::flat_ship)
        << "the ship at ship.start_x, ship.y";
    ASSERT_TRUE(c.change());
    player_hit();  // the restart rule resets the wave at the start of the next frame

    // Short of any bomb of the new wave reaching the ship's row.
    for (int f = 0; f < 30; f++)
        ASSERT_TRUE(testkit::loop_frame()) << "the game stopped in frame " << f;
    ASSERT_EQ(player_alive(), 1) << "the wave was reset once and played on";
    EXPECT_EQ(testkit::pixel(facts::ship::start_x, facts::ship::y), c.drawn) << "the ship at ship.start_x, ship.y";
    EXPECT_EQ(testkit::pixel(invader_x(0), invader_y(0)), c.drawn);
    for (int y = 0; y < 480; y += 4)
        for (int x = 0; x < 640; x += 4) {
            uint32_t p = testkit::pixel(x, y);
            ASSERT_TRUE(p == 0 || p == c.drawn) << "the old sheet at " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Reset, SheetBetweenWaves,
    ::testing::Values(sheet_change_case{"replaced", write_plain_sheet, plain_grey},
                      sheet_change_case{"removed", remove_sheet, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the program ------------------------------------------------------------

namespace {

struct run_result {
    std::string out;
    int status;
};

// Long enough for any start-up; a game that waits on a display for good fails, not hangs.
constexpr const char* run_bound = "timeout -k 5 30";

run_result run_game(const std::string& env)
{
    std::string cmd =
        env + " " + run_bound + " " + KROMBLAX_EMULATOR + " " + KROMBLAX_BIN + " ignored arguments";
    FILE* p = popen(cmd.c_str(), "r");
    run_result r{{}, -1};
    if (!p)
        return r;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

constexpr int first_held_display = 31999;
constexpr int held_display_tries = 100;

// A display no X server answers on while the returned socket stays open, or -1.
// "unix:N" has Xlib try N's Unix sockets only, where ":N" would go on to TCP port
// 6000 + N and wait for good on whatever listens there. N's abstract socket name is
// bound here, so no server can take N and the game is refused at once.
int hold_no_server_display(std::string& display)
{
    for (int n = first_held_display; n > first_held_display - held_display_tries; n--) {
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(name.c_str(), F_OK) == 0)
            continue;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // An abstract name: a NUL, then the name, with no NUL of its own.
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
            display = "unix:" + std::to_string(n);
            return fd;
        }
        close(fd);
    }
    return -1;
}

}  // namespace

TEST(StartUp, FailedVideoStartPrintsTheShiftJisMessageAndExitsOne)
{
    const std::string message = "\x8f\x89\x8a\xfa\x89\xbb\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
    std::string display;
    const int held = hold_no_server_display(display);
    ASSERT_GE(held, 0) << "no display number could be held";
    for (const std::string& env : {std::string("SDL_VIDEODRIVER=no-such-driver"),
                                   "SDL_VIDEODRIVER=x11 DISPLAY=" + display}) {
        run_result r = run_game(env);
        EXPECT_EQ(r.out, message) << env;
        EXPECT_EQ(r.status, 1) << env;
    }
    close(held);
}
