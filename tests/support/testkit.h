// What the in-process tests share: a clock the test controls (the test build wraps
// SDL_GetTicks and SDL_Delay), the dummy video driver, held keys and screen pixels.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// The fake clock. SDL_Delay(ms) records ms and advances the clock by ms; each
// SDL_GetTicks returns the clock and then advances it by ticks_step (0 by default).
void clock_set(uint32_t now_ms);
uint32_t clock_now();
void clock_set_step(uint32_t ms_per_get_ticks);
const std::vector<uint32_t>& delays();
void delays_clear();

// Opens the real game window on SDL's dummy driver (no display needed); false if it
// could not. Use from a test body, then call video_quit() or leave it to process exit.
bool start_dummy_video();

// Held keys as SDL_GetKeyState reports them.
void hold(SDLKey key, bool down = true);
void release_all();

// One pixel of the screen as 0xRRGGBB.
uint32_t pixel(int x, int y);

// Makes a fresh scratch directory, enters it and returns its path; with_sheet puts a
// copy of the game's own sprite sheet there as "sample.png".
std::string enter_scratch_dir(bool with_sheet);

// One pass of the game loop as the program makes it: black fill, frame_update, flip,
// event drain, pacing. Returns what poll_events said (false: the player quit).
bool loop_frame();

// Flat colours of the fixture sheet written by write_flat_sheet.
constexpr uint32_t flat_ship = 0xff0000;
constexpr uint32_t flat_invader = 0x00ff00;
constexpr uint32_t flat_shot = 0x0000ff;
constexpr uint32_t flat_explosion = 0xffff00;

// Writes "sample.png" into the current directory: an opaque 96x128 sheet (a BMP, which
// SDL_image recognises by content) with one flat colour per cell, so a test can tell
// from one pixel what was drawn there.
bool write_flat_sheet();

// A new wave on the dummy driver, from a scratch directory holding the flat sheet, with
// the random generator in its program-start state. Fails the calling test if it cannot.
void start_wave();

// After a frame: whether a shot left the ship in it, given the shot's y before the frame
// (NO_ENTITY when none was in flight). Any new shot counts; where it stands is then
// checked against the shot's first y, so a changed climb is reported as that and not as
// a shot that never left.
bool shot_left(int32_t y_before, int frame);

// Bombs in flight, and a drop forced by offering until one lands (false if none did).
// Which free slot takes it depends on rand(): dropped_slot says which one did (-1: none).
int bombs_active();
int dropped_slot(int32_t x, int32_t y);
bool force_drop(int32_t x, int32_t y);

}  // namespace testkit
