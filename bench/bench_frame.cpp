// One frame as the loop draws it, in the three states that cost differently, against
// SDL's own fill and flip of the same surface; and the wave reset.
#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "benchkit.h"
#include "bombs.h"
#include "draw.h"
#include "invaders.h"
#include "main.h"
#include "player.h"
#include "shot.h"
#include "slot.h"

namespace {

// With all fifty alive the formation waits 49 frames after every step.
constexpr int waiting_frames_per_step = 49;
// Long enough after a shot for the cooldown to be ready again, short enough for the
// shot (27 frames) and the bombs (58 frames or more) to be still in flight.
constexpr int busy_frames_per_setup = 20;
constexpr int cooldown_frames = 10;
constexpr unsigned seed_search_limit = 100000;

unsigned seed_no_bombs = 0;
unsigned seed_three_bombs = 0;

int active_bombs()
{
    int n = 0;
    for (int i = 0; i < BOMB_SLOTS; i++)
        n += bomb_y(i) != NO_ENTITY;
    return n;
}

// A fresh formation and empty tables, as wave_reset leaves them, without reloading
// the sheet; rand() seeded so the first step's fifty offers drop a known number of bombs.
void wave_start(unsigned seed)
{
    player_init();
    shots_init();
    invaders_init();
    bombs_init();
    std::srand(seed);
}

unsigned find_seed(int bombs_wanted)
{
    bench_release_keys();
    for (unsigned s = 1; s < seed_search_limit; s++) {
        wave_start(s);
        bench_draw_frame();
        if (active_bombs() == bombs_wanted)
            return s;
    }
    return 0;
}

void find_seeds()
{
    if (seed_three_bombs == 0) {
        seed_no_bombs = find_seed(0);
        seed_three_bombs = find_seed(BOMB_SLOTS);
    }
}

template <typename F>
void timed(std::vector<int64_t>& ns, benchmark::State& state, F&& work)
{
    int64_t t0 = bench_now_ns();
    work();
    int64_t t1 = bench_now_ns();
    ns.push_back(t1 - t0);
    state.SetIterationTime(double(t1 - t0) / 1e9);
}

// A bare fill + flip timed just before each frame, outside the frame's own time, so
// the ratio between the two is taken under the same load and cache state.
struct paired {
    std::vector<int64_t> frame, bare;
};

void timed_frame(paired& p, benchmark::State& state)
{
    int64_t t0 = bench_now_ns();
    bench_fill_flip();
    int64_t t1 = bench_now_ns();
    p.bare.push_back(t1 - t0);
    timed(p.frame, state, bench_draw_frame);
}

void report_paired(benchmark::State& state, paired& p)
{
    bench_report_samples(state, p.frame);
    bench_report_ratio(state, p.frame, p.bare);
}

// Ship and the full formation drawn in place; no shot, no bomb.
void bm_frame_waiting(benchmark::State& state, sheet_variant v)
{
    if (!bench_use_sheet(state, v))
        return;
    find_seeds();
    bench_release_keys();
    paired p;
    int left = 0;
    for (auto _ : state) {
        if (left == 0) {
            wave_start(seed_no_bombs);
            bench_draw_frame();  // the step; the next 49 frames wait
            left = waiting_frames_per_step;
        }
        timed_frame(p, state);
        left--;
    }
    report_paired(state, p);
}

// The formation's step: fifty moves and fifty bomb offers, every slot free, none dropped.
void bm_frame_move(benchmark::State& state, sheet_variant v)
{
    if (!bench_use_sheet(state, v))
        return;
    find_seeds();
    bench_release_keys();
    paired p;
    for (auto _ : state) {
        wave_start(seed_no_bombs);
        timed_frame(p, state);
    }
    report_paired(state, p);
}

// Space held, the shot climbing, three bombs falling, the formation waiting.
void bm_frame_busy(benchmark::State& state, sheet_variant v)
{
    if (!bench_use_sheet(state, v))
        return;
    find_seeds();
    if (seed_three_bombs == 0) {
        state.SkipWithError("no seed drops three bombs in one step");
        return;
    }
    bench_release_keys();
    bench_hold(SDLK_SPACE, true);
    paired p;
    int left = 0;
    for (auto _ : state) {
        if (left == 0 || shot_y(0) == NO_ENTITY || active_bombs() != BOMB_SLOTS) {
            wave_start(seed_three_bombs);
            bench_draw_frame();  // the step drops the bombs; the ship fires if it may
            for (int i = 0; i < cooldown_frames && shot_y(0) == NO_ENTITY; i++)
                bench_draw_frame();
            if (shot_y(0) == NO_ENTITY || active_bombs() != BOMB_SLOTS) {
                state.SkipWithError("could not reach a shot and three bombs in flight");
                break;
            }
            left = busy_frames_per_setup;
        }
        timed_frame(p, state);
        left--;
    }
    bench_release_keys();
    report_paired(state, p);
}

// What SDL costs by itself: the same fill and flip with nothing drawn between.
void bm_fill_flip(benchmark::State& state)
{
    std::vector<int64_t> ns;
    for (auto _ : state) {
        timed(ns, state, bench_fill_flip);
    }
    bench_report_samples(state, ns);
}

void bm_wave_reset(benchmark::State& state, sheet_variant v)
{
    if (!bench_use_sheet(state, v))
        return;
    std::vector<int64_t> ns;
    for (auto _ : state)
        timed(ns, state, wave_reset);
    bench_report_samples(state, ns);
}

}  // namespace

void bench_register_frames()
{
    benchmark::RegisterBenchmark("fill_flip", bm_fill_flip)->UseManualTime()->Unit(benchmark::kMicrosecond);
    for (int i = 0; i < SHEET_COUNT; i++) {
        auto v = sheet_variant(i);
        std::string s = bench_sheet_name(v);
        benchmark::RegisterBenchmark(("frame_waiting/" + s).c_str(), bm_frame_waiting, v)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("frame_move/" + s).c_str(), bm_frame_move, v)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("frame_busy/" + s).c_str(), bm_frame_busy, v)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("wave_reset/" + s).c_str(), bm_wave_reset, v)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
}
