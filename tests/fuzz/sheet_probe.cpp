// The two halves of the sheet loader apart, for the guard check:
//
//   sheet_probe verdict FILE...  "pass FILE" or "refuse FILE" for each: the guard's verdict
//   sheet_probe load FILE        what SDL_image alone makes of it: "loaded WxH BPP KEY HASH"
//                                (exit 0) or "failed" (exit 1); may never return
#include <SDL.h>
#include <SDL_image.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "draw.h"

namespace {

int print_verdicts(int n, char** files)
{
    for (int i = 0; i < n; i++) {
        SDL_RWops* rw = SDL_RWFromFile(files[i], "rb");
        const bool pass = rw && sheet_readable(rw);
        if (rw)
            SDL_RWclose(rw);
        std::printf("%s %s\n", pass ? "pass" : "refuse", files[i]);
    }
    return 0;
}

// As the loader hands the file over, guard left out.
int print_load(const char* file)
{
    SDL_RWops* rw = SDL_RWFromFile(file, "rb");
    SDL_Surface* s = rw ? IMG_Load_RW(rw, 1) : nullptr;
    if (!s) {
        std::printf("failed\n");
        return 1;
    }
    uint64_t hash = 14695981039346656037u;
    SDL_LockSurface(s);
    const auto* px = static_cast<const uint8_t*>(s->pixels);
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w * s->format->BytesPerPixel; x++)
            hash = (hash ^ px[y * s->pitch + x]) * 1099511628211u;
    SDL_UnlockSurface(s);
    const bool keyed = s->flags & SDL_SRCCOLORKEY;
    std::printf("loaded %dx%d %d %s %016llx\n", s->w, s->h, s->format->BitsPerPixel,
                keyed ? "keyed" : "unkeyed", static_cast<unsigned long long>(hash));
    SDL_FreeSurface(s);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "verdict") == 0)
        return print_verdicts(argc - 2, argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "load") == 0)
        return print_load(argv[2]);
    std::fprintf(stderr, "usage: %s verdict FILE... | load FILE\n", argv[0]);
    return 2;
}
