// Linux, and every build but Windows' and the web's: the sheet in the working directory.
#include <SDL.h>

#include "draw.h"

SDL_Surface* sheet_open(const char* path)
{
    return sheet_decode(SDL_RWFromFile(path, "rb"));
}
