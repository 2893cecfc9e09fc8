// The game shell: start-up, the frame loop and its pacing, the wave reset and frame
// sequences, and the rules that restart a wave.
#pragma once

#include <cstdint>

// The whole program; the process entry only calls this.
int game_main(int argc, char* argv[]);

bool video_init();
void video_quit();
bool poll_events();
void pace_frame();
void wave_reset();
void frame_update();
void restart_if_cleared();
void restart_if_player_dead();

// End of the previous pacing wait; 0 until the first frame has been paced.
uint32_t last_frame_tick_value();
