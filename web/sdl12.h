// Given to every game module of the web build ahead of its own includes (web/CMakeLists.txt).
#pragma once

#include <SDL.h>

// The web's SDL headers are a later SDL's, without this SDL 1.2 declaration; emscripten's
// SDL still has the call.
extern "C" Uint8* SDL_GetKeyState(int* numkeys);
