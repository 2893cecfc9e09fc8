// The process entry. SDL.h is included so that, where SDL needs its own entry wrapper,
// this main becomes SDL_main.
#include <SDL.h>

#include "main.h"

int main(int argc, char* argv[])
{
    return game_main(argc, argv);
}
