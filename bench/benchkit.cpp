/*
 * Puts variants of one sprite sheet in a scratch directory, draws frames through the game's own
 * functions, and turns timings and process memory into figures for the benchmarks.
 * bench_sheets_prepare comes first, since it sets the directory and the ready flags that selecting
 * a sheet relies on. A selection copies its variant over sample.png and runs wave_reset, and later
 * frames draw with that sheet until the next selection. The frame functions draw on the global
 * screen surface, and the key functions write the state SDL keeps for the whole process.
 */
#include "benchkit.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <unistd.h>

#include "draw.h"
#include "main.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* convert_tool = "/usr/bin/convert";

constexpr std::array<const char*, SHEET_COUNT> sheet_names = {"ours", "rgba", "palette"};
// What ImageMagick is asked for: 8-bit RGBA, and an 8-bit palette with alpha cut to
// one transparent colour, which SDL_image turns into a colour key.
constexpr std::array<const char*, SHEET_COUNT> convert_args = {
    nullptr, "PNG32:", "-channel A -threshold 50% +channel PNG8:"};

fs::path scratch;
// Set per variant by bench_sheets_prepare; a false entry makes bench_select_sheet fail for that
// variant alone.
std::array<bool, SHEET_COUNT> sheet_ready{};

fs::path sheet_file(sheet_variant v)
{
    return scratch / (std::string("sheet-") + sheet_names[v] + ".png");
}

std::string quoted(const fs::path& p)
{
    return "'" + p.string() + "'";
}

}  // namespace

bool bench_sheets_prepare(const std::string& source_png)
{
    std::string pattern = (fs::temp_directory_path() / "kromblax-bench-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, hence the writable string.
    if (!mkdtemp(pattern.data()))
        return false;
    scratch = pattern;
    fs::current_path(scratch);
    std::error_code ec;
    fs::copy_file(source_png, sheet_file(SHEET_OURS), ec);
    if (ec)
        return false;
    sheet_ready[SHEET_OURS] = true;
    // A failed conversion costs only its own variant: the result is still true, and benchmarks of
    // that variant are skipped.
    for (int v = SHEET_OURS + 1; v < SHEET_COUNT; v++) {
        std::string cmd = std::string(convert_tool) + " " + quoted(sheet_file(SHEET_OURS)) + " " +
                          convert_args[v] + quoted(sheet_file(sheet_variant(v)));
        sheet_ready[v] = std::system(cmd.c_str()) == 0 && fs::exists(sheet_file(sheet_variant(v)));
        if (!sheet_ready[v])
            std::fprintf(stderr, "could not make the %s sheet with %s\n", sheet_names[v],
                         convert_tool);
    }
    return true;
}

void bench_sheets_remove()
{
    std::error_code ec;
    // Step out of the scratch directory before deleting it; the error_code overloads report
    // failure without throwing.
    fs::current_path(fs::temp_directory_path(), ec);
    if (!scratch.empty())
        fs::remove_all(scratch, ec);
}

const char* bench_sheet_name(sheet_variant v)
{
    return sheet_names[v];
}

bool bench_select_sheet(sheet_variant v)
{
    std::error_code ec;
    if (sheet_ready[v])
        fs::copy_file(sheet_file(v), scratch / "sample.png", fs::copy_options::overwrite_existing,
                      ec);
    wave_reset();
    return sheet_ready[v] && !ec && sprite_sheet;
}

bool bench_use_sheet(benchmark::State& state, sheet_variant v)
{
    if (!bench_select_sheet(v)) {
        state.SkipWithError("sheet variant not available");
        return false;
    }
    const SDL_PixelFormat* f = sprite_sheet->format;
    bool keyed = f->BitsPerPixel == 8 && (sprite_sheet->flags & SDL_SRCCOLORKEY);
    bool blended = f->BitsPerPixel == 32 && (sprite_sheet->flags & SDL_SRCALPHA) && f->Amask;
    // A variant that came out otherwise would make the format ratio meaningless.
    if ((v == SHEET_PALETTE && !keyed) || (v == SHEET_RGBA && !blended)) {
        state.SkipWithError("sheet variant did not load in the intended pixel format");
        return false;
    }
    std::string label = std::to_string(f->BitsPerPixel) + " bpp";
    if (sprite_sheet->flags & SDL_SRCCOLORKEY)
        label += ", colour key";
    if ((sprite_sheet->flags & SDL_SRCALPHA) && f->Amask)
        label += ", alpha channel";
    state.SetLabel(label);
    return true;
}

void bench_draw_frame()
{
    // Built afresh for each call because SDL 1.2 writes the clipped area back into the rectangle
    // it is given.
    SDL_Rect all = {0, 0, 640, 480};
    SDL_FillRect(screen, &all, 0);
    frame_update();
    SDL_Flip(screen);
}

bool bench_loop_frame()
{
    bench_draw_frame();
    if (!poll_events())
        return false;
    pace_frame();
    return true;
}

void bench_fill_flip()
{
    SDL_Rect all = {0, 0, 640, 480};
    SDL_FillRect(screen, &all, 0);
    SDL_Flip(screen);
}

bool bench_floor_frame()
{
    bench_fill_flip();
    if (!poll_events())
        return false;
    pace_frame();
    return true;
}

void bench_hold(int sdl_key, bool down)
{
    // Writes into SDL's own key array, so the key reads as held without any event being queued.
    SDL_GetKeyState(nullptr)[sdl_key] = down ? 1 : 0;
}

void bench_release_keys()
{
    int n = 0;
    Uint8* keys = SDL_GetKeyState(&n);
    std::fill(keys, keys + n, Uint8(0));
}

void bench_report_samples(benchmark::State& state, std::vector<int64_t>& ns)
{
    if (ns.empty())
        return;
    std::sort(ns.begin(), ns.end());
    // The index is truncated, not interpolated: with 100 samples the median is entry 49 and p99
    // entry 98.
    auto at = [&](double q) { return double(ns[size_t(q * double(ns.size() - 1))]) / 1e3; };
    double median_us = at(0.5);
    state.counters["median_us"] = median_us;
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = double(ns.back()) / 1e3;
    // A median of 340 us is 340,000 ns, or 2 % of the 17,000,000 ns period.
    state.counters["period_pct"] = median_us * 1e3 * 100.0 / double(frame_period_ns);
}

namespace {

// Needs a non-empty vector and leaves it sorted, so samples no longer line up with their pairs; a
// ratio of medians doesn't need them to.
double median_of(std::vector<int64_t>& ns)
{
    std::sort(ns.begin(), ns.end());
    return double(ns[ns.size() / 2]);
}

}  // namespace

void bench_report_ratio(benchmark::State& state, std::vector<int64_t>& ns,
                        std::vector<int64_t>& base_ns)
{
    if (ns.empty() || base_ns.empty())
        return;
    double base = median_of(base_ns);
    // With a zero base the counter stays unset, and the summary shows n/a.
    if (base > 0)
        state.counters["x_fill_flip"] = median_of(ns) / base;
}

int64_t bench_rss_bytes()
{
    long pages_total = 0, pages_resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    int n = std::fscanf(f, "%ld %ld", &pages_total, &pages_resident);
    std::fclose(f);
    // statm counts pages: 2560 resident pages of 4096 bytes make 10,485,760 bytes.
    return n == 2 ? int64_t(pages_resident) * sysconf(_SC_PAGESIZE) : -1;
}

int64_t bench_anon_rss_bytes()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    // Stays -1 if no RssAnon line is found, which the caller gets as -1 bytes.
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1)
            break;
    }
    std::fclose(f);
    return kb < 0 ? -1 : int64_t(kb) * 1024;
}

int64_t bench_heap_bytes()
{
    struct mallinfo2 m = mallinfo2();
    // uordblks leaves out blocks malloc obtained by mmap, so hblkhd adds them.
    return int64_t(m.uordblks + m.hblkhd);
}
