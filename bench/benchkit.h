// What the benchmarks share: the sheet variants in a scratch directory, one frame as
// the loop makes it, per-frame statistics and the process's memory.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The committed sheet as it is, and the same picture saved as RGBA and as a palette
// with one transparent colour: SDL blits the first with its alpha blitter, the
// second with a colour-keyed one.
enum sheet_variant { SHEET_OURS, SHEET_RGBA, SHEET_PALETTE, SHEET_COUNT };

constexpr int64_t frame_period_ns = 17'000'000;

// Makes the scratch directory, enters it and writes the variants from the sheet at
// source_png; false when even the committed sheet cannot be read.
bool bench_sheets_prepare(const std::string& source_png);
void bench_sheets_remove();
const char* bench_sheet_name(sheet_variant v);
// Makes the variant the game's "sample.png" and reloads it with wave_reset; false
// (and, for bench_use_sheet, a skipped benchmark) when the variant could not be made.
bool bench_select_sheet(sheet_variant v);
bool bench_use_sheet(benchmark::State& state, sheet_variant v);

// The black fill and the flip with nothing between: SDL's own cost of a frame.
void bench_fill_flip();
// Black fill, frame_update, flip: the part of a loop pass that draws.
void bench_draw_frame();
// The whole loop pass, with the event drain and the (fake-clock) pacing.
bool bench_loop_frame();
// The floor beside it: what bench/perf/baseline.cpp does in a loop pass, the black
// fill and the flip with nothing drawn between, the same drain and pacing.
bool bench_floor_frame();

void bench_hold(int sdl_key, bool down);
void bench_release_keys();

inline int64_t bench_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sets median, p99 and max per frame (microseconds) and the median's share of the
// 17 ms frame period (percent) as counters of the run.
void bench_report_samples(benchmark::State& state, std::vector<int64_t>& ns);

// Sets the ratio of the medians of two sample sets taken in turn (frame / bare fill
// + flip) as the counter "x_fill_flip".
void bench_report_ratio(benchmark::State& state, std::vector<int64_t>& ns,
                        std::vector<int64_t>& base_ns);

// Resident set (all of it, and its anonymous part, which leaves out the pages of
// code and files mapped in) and heap in use, in bytes.
int64_t bench_rss_bytes();
int64_t bench_anon_rss_bytes();
int64_t bench_heap_bytes();

void bench_register_frames();
void bench_register_waves();
