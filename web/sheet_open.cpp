// The web's edge of the game: the sheet as the page preloaded it.
#include <SDL.h>
#include <SDL_image.h>

#include "draw.h"

// The web's SDL_RWFromFile returns no real SDL_RWops for the guard to read; the browser
// decodes the sheet here, not libpng.
SDL_Surface* sheet_open(const char* path)
{
    return IMG_Load(path);
}
