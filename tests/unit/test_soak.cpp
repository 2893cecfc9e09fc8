// A million frames of seeded random play through the real loop, checking after every
// frame what must always hold. This executable also wraps SDL_UpperBlit, so each frame's
// blits (which cell, where) can be compared with the state the modules report.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "bombs.h"
#include "draw.h"
#include "invaders.h"
#include "main.h"
#include "player.h"
#include "shot.h"
#include "slot.h"
#include "facts.h"
#include "testkit.h"

namespace {

constexpr int soak_frames = 1'000'000;
constexpr uint32_t input_seed = 20240601;
// Long enough for the spared invader to pass y 32767 (one swing and step down every
// 38 frames while it is alone).
constexpr int spare_phase_frames = 200'000;
constexpr int invader_count = INVADER_ROWS * INVADER_COLS;
// Explosion, ship, shot, every invader and every bomb: the most one frame can draw.
constexpr int max_blits_per_frame = 1 + 1 + SHOT_SLOTS + invader_count + BOMB_SLOTS;
constexpr uint32_t frame_period_ms = facts::timing::frame_period_ms;
constexpr uint32_t restart_pause_ms = facts::timing::restart_pause_ms;
namespace ship = facts::ship;
// No shot reaches an invader at or below this y: the lowest a shot is drawn is its first y.
constexpr int32_t out_of_reach_y = facts::shot::first_y + facts::hit_box::reach_above;

struct blit {
    SDL_Rect src;
    SDL_Rect dst;
};

std::array<blit, max_blits_per_frame> blits{};
int blit_count = 0;  // counts past the array too, so an overflow is seen, not hidden
// The pixel work (fill, blits, flip) costs 50 to 100 times the rest of a frame, and
// compat's flip alone converts the whole screen: done in one frame of this many, a
// million frames take seconds. Every frame still runs the game's whole sequence and
// every blit call is recorded with its rectangles.
constexpr int pixel_frame_every = 64;
bool pixel_frame = true;

}  // namespace

extern "C" int __real_SDL_UpperBlit(SDL_Surface*, SDL_Rect*, SDL_Surface*, SDL_Rect*);
extern "C" int __wrap_SDL_UpperBlit(SDL_Surface* src, SDL_Rect* srcrect, SDL_Surface* dst,
                                    SDL_Rect* dstrect)
{
    // Taken before the real blit, which clips dstrect in place.
    if (blit_count < max_blits_per_frame && srcrect && dstrect)
        blits[blit_count] = {*srcrect, *dstrect};
    blit_count++;
    return pixel_frame ? __real_SDL_UpperBlit(src, srcrect, dst, dstrect) : 0;
}

namespace {

bool is_cell(const blit& b, cell_id id)
{
    const cell& c = cells[id];
    return b.src.x == c.sx && b.src.y == c.sy && b.src.w == c.w && b.src.h == c.h;
}

bool fits16(int32_t v)
{
    return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
}

// A blit lands where the thing is; a position that SDL_Rect cannot hold must still
// land off the window, never wrap back onto it.
bool lands_at(const blit& b, int32_t x, int32_t y)
{
    if (fits16(x) && fits16(y))
        return b.dst.x == x && b.dst.y == y;
    const int32_t w = b.src.w, h = b.src.h;
    return b.dst.x >= 640 || b.dst.x + w <= 0 || b.dst.y >= 480 || b.dst.y + h <= 0;
}

std::string where(const blit& b)
{
    std::ostringstream s;
    s << "src " << b.src.x << "," << b.src.y << " " << b.src.w << "x" << b.src.h << " dst "
      << b.dst.x << "," << b.dst.y;
    return s.str();
}

// What the previous frame left, for the checks that compare two frames.
struct before {
    int32_t ship_x;
    int alive_invaders;
    bool wave_due;  // all invaders gone or the ship hit: the next frame must restart
    uint32_t tick;
};

struct soak_stats {
    int waves = 0;
    int cleared = 0;
    int32_t deepest_invader_y = 0;
    int64_t shots_hit = 0;
    int frames_with_explosion = 0;
    int frames_offscreen_16bit = 0;
    int abandoned = 0;
    int spared_frames = 0;
};

// Everything that must hold after a frame; returns what broke, or nothing.
std::string check_frame(const before& was, uint8_t keys, int resets, uint32_t work_ms,
                        soak_stats& stats)
{
    if (blit_count > max_blits_per_frame)
        return "too many blits: " + std::to_string(blit_count);
    if (resets > 1)
        return "more than one wave reset in a frame";
    if ((resets == 1) != was.wave_due)
        return std::string(resets ? "a wave reset nobody asked for" : "a finished wave was not restarted") +
               " (a restart is seen by its wait of timing.restart_pause_ms " + std::to_string(restart_pause_ms) + ")";

    // The ship.
    const int32_t px = player_x(), py = player_y();
    int32_t expect_x = resets ? ship::start_x : was.ship_x;
    expect_x += (keys & KEY_RIGHT ? ship::speed : 0) - (keys & KEY_LEFT ? ship::speed : 0);
    expect_x = std::clamp(expect_x, ship::min_x, ship::max_x);
    if (px < ship::min_x || px > ship::max_x || py != ship::y)
        return "ship at " + std::to_string(px) + "," + std::to_string(py) +
               ", outside ship.min_x to ship.max_x on row ship.y";
    if (px != expect_x)
        return "ship at x " + std::to_string(px) + ", the keys at ship.speed " + std::to_string(ship::speed) +
               " a frame (from ship.start_x after a reset, held within ship.min_x to ship.max_x) say " +
               std::to_string(expect_x);

    // The counts.
    const int alive = invaders_alive_count();
    if (!resets && alive > was.alive_invaders)
        return "live invaders rose from " + std::to_string(was.alive_invaders) + " to " +
               std::to_string(alive);
    int bombs = 0;
    for (int i = 0; i < BOMB_SLOTS; i++)
        if (bomb_y(i) != NO_ENTITY) {
            bombs++;
            if (bomb_y(i) > facts::bombs::floor_y)
                return "an active bomb below bombs.floor_y";
        }
    int shots = 0;
    for (int i = 0; i < SHOT_SLOTS; i++)
        shots += shot_y(i) != NO_ENTITY;
    if (shots > 1 || bombs > facts::bombs::slots)
        return "too many shots or bombs";

    // The frame order, from the cells drawn: explosion?, ship, shot?, invaders..., bombs...
    int n = 0;
    const int drawn = blit_count;
    if (n < drawn && is_cell(blits[n], CELL_EXPLOSION)) {
        if (player_alive())
            return "an explosion while the ship is alive";
        // Drawn by the collision pass, before the ship moves in this frame.
        if (!lands_at(blits[n], was.ship_x - ship::explosion_offset, py - ship::explosion_offset))
            return "explosion not ship.explosion_offset " + std::to_string(ship::explosion_offset) +
                   " up and left of the ship: " + where(blits[n]);
        stats.frames_with_explosion++;
        n++;
    } else if (!player_alive()) {
        return "the ship was hit but no explosion was drawn first";
    }
    if (n >= drawn || !is_cell(blits[n], CELL_SHIP) || !lands_at(blits[n], px, py))
        return "the ship is not drawn next at its place" +
               (n < drawn ? ": " + where(blits[n]) : std::string());
    n++;
    for (int s = 0; s < SHOT_SLOTS; s++) {
        bool drawn_here = n < drawn && is_cell(blits[n], CELL_SHOT);
        if (shot_y(s) != NO_ENTITY) {
            if (!drawn_here || !lands_at(blits[n], shot_x(s), shot_y(s)))
                return "the shot is not drawn at its place after the ship";
        } else if (drawn_here && blits[n].dst.y >= facts::shot::top_y) {
            return "an inactive shot drawn that did not go out above shot.top_y " +
                   std::to_string(facts::shot::top_y) + ": " + where(blits[n]);
        }
        n += drawn_here;
    }
    for (int i = 0; i < invader_count; i++) {
        const int32_t iy = invader_y(i);
        if (iy == NO_ENTITY)
            continue;
        stats.deepest_invader_y = std::max(stats.deepest_invader_y, iy);
        if (!fits16(iy))
            stats.frames_offscreen_16bit++;
        if (n >= drawn || !is_cell(blits[n], CELL_INVADER) || !lands_at(blits[n], invader_x(i), iy))
            return "invader " + std::to_string(i) + " is not drawn in its turn at its place" +
                   (n < drawn ? ": " + where(blits[n]) : std::string());
        n++;
    }
    // Bombs in slot order; one that went out below the ship this frame is drawn once more.
    int slot_i = 0;
    for (; n < drawn; n++) {
        if (!is_cell(blits[n], CELL_BOMB))
            return "out of order after the invaders: " + where(blits[n]);
        while (slot_i < BOMB_SLOTS && bomb_y(slot_i) == NO_ENTITY)
            slot_i++;
        if (slot_i < BOMB_SLOTS && lands_at(blits[n], bomb_x(slot_i), bomb_y(slot_i))) {
            slot_i++;
            continue;
        }
        if (blits[n].dst.y <= facts::bombs::floor_y)
            return "a bomb drawn that is neither falling nor going out below bombs.floor_y " +
                   std::to_string(facts::bombs::floor_y) + ": " + where(blits[n]);
    }
    for (; slot_i < BOMB_SLOTS; slot_i++)
        if (bomb_y(slot_i) != NO_ENTITY)
            return "bomb " + std::to_string(slot_i) + " falls but was not drawn (gone only below bombs.floor_y)";

    // Pacing: a frame lasts the period, or its own work plus any restart pause if longer.
    const uint32_t tick = last_frame_tick_value();
    const uint32_t expect_ms = std::max(frame_period_ms, work_ms + resets * restart_pause_ms);
    if (tick - was.tick != expect_ms)
        return "frame lasted " + std::to_string(tick - was.tick) + " ms, expected " + std::to_string(expect_ms) +
               " (timing.frame_period_ms " + std::to_string(frame_period_ms) + ", or the frame's work plus " +
               "timing.restart_pause_ms " + std::to_string(restart_pause_ms) + " when a wave restarts)";
    return {};
}

// How the test plays a wave. Mostly random keys; sometimes a player who aims and dodges,
// so waves get cleared too; near the end one who spares the last invader and lets it
// march down past the ship and on beyond what a 16-bit SDL_Rect can hold.
enum class play { random, hunt, spare };

uint8_t random_keys(std::mt19937& rng, uint8_t keys)
{
    if (rng() % 8 != 0)
        return keys;
    keys = uint8_t(rng() % 4);
    if (rng() % 4 != 0)
        keys |= KEY_FIRE;
    return keys;
}

// Steps away from a bomb falling onto the ship; 0 when none is close.
uint8_t dodge_keys()
{
    const int32_t px = player_x();
    for (int i = 0; i < BOMB_SLOTS; i++) {
        const int32_t by = bomb_y(i), bx = bomb_x(i);
        if (by == NO_ENTITY || by < 340 || std::abs(bx - px) >= 28)
            continue;
        const bool go_right = bx < px ? px < 580 : px <= 30;
        return go_right ? KEY_RIGHT : KEY_LEFT;
    }
    return 0;
}

uint8_t aimed_keys(bool spare_last)
{
    if (uint8_t k = dodge_keys())
        return k;
    const int alive = invaders_alive_count();
    if (spare_last && alive <= 1)
        return 0;
    // The lowest invader no lower than a shot's first y, the nearest one first among equals.
    const int32_t px = player_x();
    int target = -1;
    for (int i = 0; i < invader_count; i++) {
        const int32_t iy = invader_y(i);
        if (iy == NO_ENTITY || iy > facts::shot::first_y)
            continue;
        if (target < 0 || iy > invader_y(target) ||
            (iy == invader_y(target) && std::abs(invader_x(i) - px) < std::abs(invader_x(target) - px)))
            target = i;
    }
    uint8_t k = 0;
    if (target >= 0) {
        const int32_t tx = invader_x(target);
        if (px < tx - 5)
            k = KEY_RIGHT;
        else if (px > tx + 5)
            k = KEY_LEFT;
    }
    // Sparing the last one means never having a shot in flight with two left.
    if (!spare_last || (alive > 2 || shot_y(0) == NO_ENTITY))
        k |= KEY_FIRE;
    return k;
}

bool all_out_of_reach()
{
    bool any = false;
    for (int i = 0; i < invader_count; i++) {
        const int32_t iy = invader_y(i);
        if (iy == NO_ENTITY)
            continue;
        if (iy < out_of_reach_y)
            return false;
        any = true;
    }
    return any;
}

int restarts_logged()
{
    const auto& d = testkit::delays();
    return int(std::count(d.begin(), d.end(), restart_pause_ms));
}

}  // namespace

TEST(Soak, AMillionRandomFramesKeepEveryRuleOfTheLoop)
{
    testkit::enter_scratch_dir(true);
    ASSERT_TRUE(testkit::start_dummy_video());
    std::srand(1);
    wave_reset();

    // The first frame holds for a second; from then on every frame is checked.
    testkit::loop_frame();
    ASSERT_EQ(last_frame_tick_value(), facts::timing::first_frame_hold_ms)
        << "the first frame is held timing.first_frame_hold_ms";

    std::mt19937 rng(input_seed);
    uint8_t keys = 0;
    play how = play::random;
    soak_stats stats;
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 2; f <= soak_frames; f++) {
        if (invaders_alive_count() == 0 || player_alive() == 0) {
            // A new wave comes with this frame: pick how to play it.
            if (f > soak_frames - spare_phase_frames)
                how = play::spare;
            else
                how = rng() % 3 == 0 ? play::hunt : play::random;
        }
        // Invaders that have all passed below the ship can neither be shot nor drop a bomb
        // that lasts, so nothing would ever end the wave: take them off, and the clear
        // rule restarts it. Only the spare phase keeps its last one going.
        if (all_out_of_reach() && (how != play::spare || invaders_alive_count() > 1)) {
            for (int i = 0; i < invader_count; i++)
                invader_kill(i);
            stats.abandoned++;
        }
        keys = how == play::random ? random_keys(rng, keys) : aimed_keys(how == play::spare);
        testkit::hold(SDLK_RIGHT, keys & KEY_RIGHT);
        testkit::hold(SDLK_LEFT, keys & KEY_LEFT);
        testkit::hold(SDLK_SPACE, keys & KEY_FIRE);
        // The frame's own work takes 0 to 24 ms of the fake clock, so both the waiting
        // and the overlong paths of the pacing run.
        const uint32_t work_ms = rng() % 25;
        const before was = {player_x(), invaders_alive_count(),
                            invaders_alive_count() == 0 || player_alive() == 0,
                            last_frame_tick_value()};
        if (was.wave_due) {
            stats.waves++;
            stats.cleared += invaders_alive_count() == 0;
        }
        if (how == play::spare && !was.wave_due && invaders_alive_count() == 1 && all_out_of_reach())
            stats.spared_frames++;

        testkit::delays_clear();
        blit_count = 0;
        pixel_frame = f % pixel_frame_every == 0;
        SDL_Rect all = {0, 0, 640, 480};
        if (pixel_frame)
            SDL_FillRect(screen, &all, 0);
        testkit::clock_set(testkit::clock_now() + work_ms);
        frame_update();
        const int resets = restarts_logged();
        const int drawn = blit_count;
        if (pixel_frame)
            SDL_Flip(screen);
        ASSERT_TRUE(poll_events()) << "frame " << f;
        pace_frame();
        ASSERT_EQ(blit_count, drawn) << "frame " << f << ": drawing outside frame_update";

        stats.shots_hit += (was.alive_invaders > invaders_alive_count() && !resets);
        std::string broken = check_frame(was, keys, resets, work_ms, stats);
        ASSERT_TRUE(broken.empty()) << "frame " << f << ": " << broken;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("soak: %d frames in %.2f s (%.0f frames/s); %d waves ended: %d cleared by "
                "shots, %d ship hits, %d out of reach and taken off; %lld invaders shot; "
                "deepest invader y %d, %d frames with an invader beyond 16 bits, %d frames "
                "with the last invader below the ship\n",
                soak_frames, secs, soak_frames / secs, stats.waves,
                stats.cleared - stats.abandoned, stats.frames_with_explosion, stats.abandoned,
                static_cast<long long>(stats.shots_hit), stats.deepest_invader_y,
                stats.frames_offscreen_16bit, stats.spared_frames);
    // The input must have reached every kind of ending, and the 16-bit edge.
    EXPECT_GT(stats.cleared - stats.abandoned, 0) << "no wave was ever shot clear";
    EXPECT_GT(stats.frames_with_explosion, 0) << "the ship was never hit";
    EXPECT_GT(stats.frames_offscreen_16bit, 0) << "no invader went past y 32767";
    video_quit();
}
