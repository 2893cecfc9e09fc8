// The game's observable facts (tests/facts.json) and what follows from them: the tests'
// own statement of the rules, independent of src/.
#pragma once

#include "facts_data.h"

namespace facts {

namespace ship {
// Frames of a held arrow until the ship stands at an edge; it stops there.
constexpr int32_t frames_to(int32_t edge)
{
    int32_t way = edge > start_x ? edge - start_x : start_x - edge;
    return (way + speed - 1) / speed;
}
constexpr int32_t frames_to_right = frames_to(max_x);
constexpr int32_t frames_to_left = frames_to(min_x);
constexpr int32_t explosion_x = start_x - explosion_offset;
constexpr int32_t explosion_y = y - explosion_offset;
}  // namespace ship

namespace shot {
// A shot leaves from the ship's row and has climbed once by the end of that frame.
constexpr int32_t first_y = ship::y - speed;
// Climbs from first_y to the first y above top_y, where it is drawn a last time.
constexpr int32_t climbs = (first_y - top_y) / speed + 1;
constexpr int32_t last_y = first_y - climbs * speed;
// Frames it is drawn in, the one it leaves in included.
constexpr int32_t flight_frames = climbs + 1;
// With Space held and nothing hit, a shot leaves as soon as the last one is gone and
// the fire period has run.
constexpr int32_t held_period_frames = flight_frames > fire_period_frames ? flight_frames : fire_period_frames;
}  // namespace shot

namespace formation {
constexpr int32_t count = rows * columns;
constexpr int32_t cell_size = 32;
constexpr int32_t first_step_x = left_x + step;
constexpr int32_t x_of(int32_t column)
{
    return left_x + pitch * column;
}
constexpr int32_t y_of(int32_t row)
{
    return pitch * row;
}
// Sideways steps, from a line at x, until x is past the right side line.
constexpr int32_t steps_past_right(int32_t x)
{
    return (side_right_x - x) / step + 1;
}
constexpr int32_t steps_past_left(int32_t x)
{
    return (x - side_left_x) / step + 1;
}
}  // namespace formation

namespace bombs {
// A bomb's y at the end of the frame an invader at y dropped it.
constexpr int32_t first_y(int32_t invader_y)
{
    return invader_y + drop_below + speed;
}
}  // namespace bombs

}  // namespace facts
