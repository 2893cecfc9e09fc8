// Windows only: the files the game ships beside its exe, for a start from another folder.
#pragma once

struct SDL_RWops;

// The file called name in the exe's folder, read whole and opened in memory, or null.
// Its bytes stay until the next call.
SDL_RWops* beside_exe_open(const char* name);
