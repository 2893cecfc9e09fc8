// Each input is "sample.png" as the game finds it: the guard, SDL_image and the cells
// drawn from whatever it made, on the dummy video driver.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "draw.h"

namespace {

std::string scratch;
std::string sheet;  // where "sample.png" really is

void remove_scratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

// The loader opens "sample.png" in the working directory; the fuzzer's own paths are
// relative to it too, so the sheet is sent to a scratch directory of its own instead.
extern "C" SDL_RWops* __real_SDL_RWFromFile(const char* file, const char* mode);
extern "C" SDL_RWops* __wrap_SDL_RWFromFile(const char* file, const char* mode)
{
    return __real_SDL_RWFromFile(std::strcmp(file, "sample.png") == 0 ? sheet.c_str() : file, mode);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kromblax-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("scratch directory");
        std::exit(1);
    }
    scratch = pattern;
    sheet = scratch + "/sample.png";
    std::atexit(remove_scratch);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !SDL_SetVideoMode(640, 480, 32, SDL_SWSURFACE)) {
        std::fprintf(stderr, "no dummy video: %s\n", SDL_GetError());
        std::exit(1);
    }
    screen = SDL_GetVideoSurface();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(sheet.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::perror(sheet.c_str());
        std::abort();
    }
    sheet_load();
    for (const cell& c : cells)
        draw_cell(c.sx, c.sy, c.w, c.h, 300, 400);
    sheet_free();
    return 0;
}
