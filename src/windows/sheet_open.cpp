#include <SDL.h>

#include "beside_exe.h"
#include "draw.h"

SDL_Surface* sheet_open(const char* path)
{
    SDL_RWops* rw = SDL_RWFromFile(path, "rb");
    // A prompt in another folder, the Run box or a shortcut without "Start in" start
    // the game where its sheet is not; Windows players expect it found beside the exe.
    if (!rw)
        rw = beside_exe_open(path);
    return sheet_decode(rw);
}
