// Memory over a long session: ten thousand waves, each ended the way the game ends
// one, then restarted by the game's own rules (the sheet reloaded every time).
#include <SDL.h>

#include <string>

#include "benchkit.h"
#include "invaders.h"
#include "player.h"

namespace {

constexpr int wave_count = 10000;
constexpr int frames_per_wave = 4;
constexpr int invader_count = INVADER_ROWS * INVADER_COLS;

// Ends the wave as a cleared formation or a hit ship, in turn, through the accessors
// the collision pass uses; the next frame's restart rule resets it.
void end_wave(int wave)
{
    if (wave % 2 == 0) {
        for (int i = 0; i < invader_count; i++)
            invader_kill(i);
    } else {
        player_hit();
    }
}

struct memory {
    int64_t rss, anon, heap;
};

memory memory_now()
{
    return {bench_rss_bytes(), bench_anon_rss_bytes(), bench_heap_bytes()};
}

void bm_waves(benchmark::State& state, sheet_variant v)
{
    if (!bench_use_sheet(state, v))
        return;
    bench_release_keys();
    bench_hold(SDLK_SPACE, true);
    // Once before counting: reading /proc pages in libc's stdio and scanf code, which
    // would otherwise show up as growth between the first reading and the next.
    memory first = memory_now(), tenth{};
    int resets = 0;
    for (auto _ : state) {
        for (int wave = 1; wave <= wave_count; wave++) {
            bench_hold(SDLK_RIGHT, wave % 2 == 0);
            bench_hold(SDLK_LEFT, wave % 2 == 1);
            for (int f = 0; f < frames_per_wave; f++)
                bench_loop_frame();
            end_wave(wave);
            bench_loop_frame();  // the restart rule fires and the frame draws the new wave
            if (invaders_alive_count() == invader_count && player_alive() == 1)
                resets++;
            if (wave == 1)
                first = memory_now();
            if (wave == 10)
                tenth = memory_now();
        }
    }
    memory last = memory_now();
    bench_release_keys();
    if (resets != wave_count * int(state.iterations()))
        state.SkipWithError(("only " + std::to_string(resets) + " waves restarted").c_str());
    constexpr double kB = 1024;
    state.counters["resets"] = resets;
    state.counters["rss_kB_1"] = double(first.rss) / kB;
    state.counters["rss_kB_10k"] = double(last.rss) / kB;
    // Growth after the first reset, and after the tenth: malloc's per-thread cache
    // counts as heap in use and fills up over the first few sheet reloads.
    state.counters["rss_grow_kB"] = double(last.rss - first.rss) / kB;
    state.counters["rss_grow10_kB"] = double(last.rss - tenth.rss) / kB;
    state.counters["anon_grow_kB"] = double(last.anon - first.anon) / kB;
    state.counters["heap_grow_B"] = double(last.heap - first.heap);
    state.counters["heap_grow10_B"] = double(last.heap - tenth.heap);
}

}  // namespace

void bench_register_waves()
{
    for (int i = 0; i < SHEET_COUNT; i++) {
        auto v = sheet_variant(i);
        benchmark::RegisterBenchmark((std::string("waves_10000/") + bench_sheet_name(v)).c_str(),
                                     bm_waves, v)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}
