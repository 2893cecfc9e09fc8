// The game's loop pass and the bare fill + flip beside it, over the same number of
// frames on the fake clock, each phase marked for valgrind's callgrind, so that its
// instructions can be counted: a cost the machine's load cannot move.
// bench/perf/instructions.py runs it under callgrind and reads the counts; run alone,
// it only plays the frames. The video driver is the environment's (dummy by default).
//
//   bench_instructions FRAMES [sheet.png]
#include <SDL.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchkit.h"
#include "main.h"

namespace {

// Frames played before each counted phase: the first frame's hold, the first blits
// of each cell and SDL's lazy set-up stay out of the count.
constexpr int warm_frames = 4;
// The ship is steered one way this many frames, then the other, Space held throughout,
// as bench/perf/window.py steers it (1.5 s at the 17 ms pace).
constexpr int swing_frames = 88;
constexpr unsigned rand_seed = 1;

bool play_game(int frames)
{
    for (int i = 0; i < frames; i++) {
        // Held again each frame: a window's focus events may clear SDL's key state.
        bool right = (i / swing_frames) % 2 == 0;
        bench_hold(SDLK_SPACE, true);
        bench_hold(SDLK_RIGHT, right);
        bench_hold(SDLK_LEFT, !right);
        if (!bench_loop_frame())
            return false;
    }
    return true;
}

bool play_floor(int frames)
{
    for (int i = 0; i < frames; i++) {
        if (!bench_floor_frame())
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    int frames = argc > 1 ? std::atoi(argv[1]) : 0;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: bench_instructions FRAMES [sheet.png]\n");
        return 2;
    }
    std::string sheet = argc > 2 ? argv[2] : KROMBLAX_SHEET;
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (!bench_sheets_prepare(sheet)) {
        std::fprintf(stderr, "cannot read the sheet %s\n", sheet.c_str());
        return 1;
    }
    if (!video_init()) {
        std::fprintf(stderr, "cannot open the video surface (driver %s)\n",
                     std::getenv("SDL_VIDEODRIVER"));
        bench_sheets_remove();
        return 1;
    }
    std::srand(rand_seed);
    bool ok = bench_select_sheet(SHEET_OURS);
    ok = ok && play_game(warm_frames);
    CALLGRIND_ZERO_STATS;
    ok = ok && play_game(frames);
    CALLGRIND_DUMP_STATS_AT("game");
    bench_release_keys();
    ok = ok && play_floor(warm_frames);
    CALLGRIND_ZERO_STATS;
    ok = ok && play_floor(frames);
    CALLGRIND_DUMP_STATS_AT("floor");
    char driver[32] = "";
    SDL_VideoDriverName(driver, sizeof driver);
    video_quit();
    bench_sheets_remove();
    if (!ok) {
        std::fprintf(stderr, "the sheet did not load, or the window was closed\n");
        return 1;
    }
    std::printf("played %d frames of the game and %d of the floor, video driver %s\n", frames,
                frames, driver);
    return 0;
}
