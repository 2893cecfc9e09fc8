// The ship, its shot, the formation and the bombs, driven frame by frame.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bombs.h"
#include "draw.h"
#include "facts.h"
#include "invaders.h"
#include "main.h"
#include "player.h"
#include "shot.h"
#include "slot.h"
#include "testkit.h"

namespace {

namespace ship = facts::ship;
namespace shot = facts::shot;
namespace formation = facts::formation;
namespace bombs = facts::bombs;

// Entries 2 and 3 of a cell serve as its width and height, so the pixel opposite the corner (x, y)
// is (x + ship_w - 1, y + ship_h - 1).
constexpr int32_t ship_w = facts::cells::ship[2];
constexpr int32_t ship_h = facts::cells::ship[3];

using testkit::bombs_active;
using testkit::force_drop;
using testkit::start_wave;

// A count of 0 runs nothing, which the ShotStart cases use to fire in the very first frame.
void frames(int n)
{
    for (int i = 0; i < n; i++)
        testkit::loop_frame();
}

// Left of the formation while it marches right: no shot or bomb can reach the ship.
void park_ship_at_left_edge()
{
    // Needs a wave that has just started with the ship at its start place, because frames_to_left
    // is counted from there. The formation marches on during these frames.
    testkit::hold(SDLK_LEFT);
    frames(ship::frames_to_left);
    // The keys are let go so that the caller starts with none held and the ship stays at the edge.
    testkit::release_all();
    ASSERT_EQ(player_x(), ship::min_x) << "held Left for the frames ship.speed needs to reach ship.min_x";
    // If the left column stood closer than reach_x, a shot fired from here could hit it. The slot
    // would then empty early and the flight times the shot tests expect would not hold.
    ASSERT_GE(invader_x(0) - player_x(), facts::hit_box::reach_x)
        << "the formation's left column stands at x " << invader_x(0)
        << ", within a shot's reach of the ship at the left edge; these tests need it clear: formation.left_x "
        << formation::left_x << " plus one formation.step " << formation::step << " is " << formation::first_step_x;
}

}  // namespace

// --- the ship ---------------------------------------------------------------

struct ship_case {
    // It also becomes the end of the test's name, so it has to be unique within the list and made
    // of letters, digits and underscores.
    const char* name;
    // These are held from the first frame to the last and are not released in between.
    std::vector<SDLKey> keys;
    int frames;
    int32_t x;
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const ship_case& c, std::ostream* os) { *os << c.name; }

// The parameterised cases run under the suite name Keys/Ship, so the plain TEST(Ship, ...) further
// down is a separate suite and does not use this fixture.
class Ship : public ::testing::TestWithParam<ship_case> {};

TEST_P(Ship, MovesItsSpeedAFrameBetweenTheLimits)
{
    const ship_case& c = GetParam();
    // A fatal assertion inside a helper only leaves the helper. This wrapper turns it into an end
    // of the test, so nothing below runs on a wave that did not start.
    ASSERT_NO_FATAL_FAILURE(start_wave());
    for (SDLKey k : c.keys)
        testkit::hold(k);
    frames(c.frames);
    EXPECT_EQ(player_x(), c.x) << "after " << c.frames << " frames from ship.start_x " << ship::start_x
                               << " at ship.speed " << ship::speed << " a frame, between ship.min_x "
                               << ship::min_x << " and ship.max_x " << ship::max_x;
    EXPECT_EQ(player_y(), ship::y);
    // Two opposite corners of the cell are checked, which shows that the picture was drawn at the
    // new position within the same frame as the move.
    EXPECT_EQ(testkit::pixel(c.x, ship::y), testkit::flat_ship);
    EXPECT_EQ(testkit::pixel(c.x + ship_w - 1, ship::y + ship_h - 1), testkit::flat_ship);
}

// Each side is tried one frame short of the limit, exactly on it and well past it. The short case
// ends at start_x plus or minus (frames - 1) * speed, which shows that the last frame is really
// needed, and the long one shows that the ship is held at the limit.
INSTANTIATE_TEST_SUITE_P(
    Keys, Ship,
    ::testing::Values(ship_case{"right_one_short_of_the_edge", {SDLK_RIGHT}, ship::frames_to_right - 1,
                                ship::start_x + (ship::frames_to_right - 1) * ship::speed},
                      ship_case{"right_reaches_the_edge", {SDLK_RIGHT}, ship::frames_to_right, ship::max_x},
                      ship_case{"right_stays_at_the_edge", {SDLK_RIGHT}, ship::frames_to_right + 16, ship::max_x},
                      ship_case{"left_one_short_of_the_edge", {SDLK_LEFT}, ship::frames_to_left - 1,
                                ship::start_x - (ship::frames_to_left - 1) * ship::speed},
                      ship_case{"left_reaches_the_edge", {SDLK_LEFT}, ship::frames_to_left, ship::min_x},
                      ship_case{"left_stays_at_the_edge", {SDLK_LEFT}, ship::frames_to_left + 17, ship::min_x},
                      ship_case{"both_arrows_cancel", {SDLK_LEFT, SDLK_RIGHT}, 20, ship::start_x},
                      ship_case{"no_keys", {}, 20, ship::start_x},
                      ship_case{"other_keys_do_nothing", {SDLK_UP, SDLK_a, SDLK_RETURN}, 20, ship::start_x}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ship, ExplosionIsCentredOnTheShipAndMarksItDead)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    ASSERT_EQ(player_alive(), 1);
    // The screen is cleared first so that a pixel the explosion does not cover reads 0, with no
    // ship or formation left over from the start of the wave.
    SDL_FillRect(screen, nullptr, 0);
    // No frame is run after this call, so the explosion has to be drawn by the call itself.
    player_hit();
    EXPECT_EQ(player_alive(), 0);
    constexpr int32_t ex = ship::explosion_x, ey = ship::explosion_y;
    constexpr int32_t ew = facts::cells::explosion[2], eh = facts::cells::explosion[3];
    // The explosion may reach below the window. The lowest row to read is then the window's last
    // one, since a row beyond it is not part of the surface.
    constexpr int32_t bottom = ey + eh - 1 < facts::window::height ? ey + eh - 1 : facts::window::height - 1;
    const char* offset = "the explosion is drawn ship.explosion_offset up and left of the ship";
    EXPECT_EQ(testkit::pixel(ex, ey), testkit::flat_explosion) << offset;
    EXPECT_EQ(testkit::pixel(ex + ew - 1, bottom), testkit::flat_explosion) << offset;
    // The next three reads lie just outside the cell, to its left, to its right and above it, so a
    // picture drawn at a wrong offset shows up on at least one side.
    EXPECT_EQ(testkit::pixel(ex - 1, ey), 0u) << offset;
    EXPECT_EQ(testkit::pixel(ex + ew, ey), 0u) << offset;
    EXPECT_EQ(testkit::pixel(ship::start_x, ey - 1), 0u) << offset;
}

// --- the shot ---------------------------------------------------------------

namespace {

// Runs frames with Space held and returns the frames (counted from 1) in which a shot
// left the ship.
std::vector<int> shot_frames(int n, int remove_after = -1)
{
    std::vector<int> fired;
    // Space is still held when this returns; a caller that wants it released has to do that
    // itself.
    testkit::hold(SDLK_SPACE);
    for (int f = 1; f <= n; f++) {
        // The shot's y is taken before the frame because shot_left judges from the y before and
        // the state after whether a new shot started.
        int32_t before = shot_y(0);
        testkit::loop_frame();
        if (testkit::shot_left(before, f))
            fired.push_back(f);
        // The removal comes after the frame has run, so the slot is free from frame f + 1 on. The
        // default of -1 matches no frame, as f starts at 1.
        if (f == remove_after)
            shot_remove(0);
    }
    return fired;
}

}  // namespace

TEST(Shot, WithSpaceHeldAndNothingHitAShotLeavesAsSoonAsTheLastIsGone)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    park_ship_at_left_edge();
    // The run is long enough for at least five shots. With a period of p they fall in frames 1, 1
    // + p, 1 + 2p, 1 + 3p and 1 + 4p, and the last of these is within 4p + 12.
    constexpr int n = 4 * shot::held_period_frames + 12;
    std::vector<int> want;
    for (int f = 1; f <= n; f += shot::held_period_frames)
        want.push_back(f);
    EXPECT_EQ(shot_frames(n), want)
        << "one shot every " << shot::held_period_frames << " frames: its climb (shot.speed "
        << shot::speed << ") from the ship's row to the first y above shot.top_y " << shot::top_y
        << " takes " << shot::flight_frames << " frames, the fire period (shot.fire_period_frames) "
        << shot::fire_period_frames;
}

struct fire_case {
    const char* name;
    std::vector<SDLKey> keys;  // held with Space in the firing frame, alone before it
    int frames_before;
    // The same value is expected for the ship and for the shot it fires.
    int32_t x;
};

void PrintTo(const fire_case& c, std::ostream* os) { *os << c.name; }

class ShotStart : public ::testing::TestWithParam<fire_case> {};

TEST_P(ShotStart, LeavesFromWhereTheShipStandsAfterThisFramesMove)
{
    const fire_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_wave());
    // The arrows go down before the earlier frames and stay down in the firing frame. With Right
    // held and no earlier frame, both ship and shot must stand at start_x + speed, so the shot has
    // to be placed after the move.
    for (SDLKey k : c.keys)
        testkit::hold(k);
    frames(c.frames_before);
    testkit::hold(SDLK_SPACE);
    testkit::loop_frame();
    ASSERT_EQ(player_x(), c.x) << "the ship moves ship.speed " << ship::speed << " a frame from ship.start_x, "
                               << "and stops at ship.min_x " << ship::min_x << " and ship.max_x " << ship::max_x;
    // No shot was in flight before this frame, so NO_ENTITY is passed as the earlier y. The frame
    // number counts from 1, hence the + 1.
    ASSERT_TRUE(testkit::shot_left(NO_ENTITY, c.frames_before + 1)) << "fired in this frame";
    EXPECT_EQ(shot_x(0), c.x);
    EXPECT_EQ(testkit::pixel(c.x, shot::first_y), testkit::flat_shot)
        << "drawn at its first y: the ship's row minus one climb (shot.speed " << shot::speed << ")";
}

// In the two limit cases the earlier frames already bring the ship to the edge, so the firing
// frame's own move must change nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, ShotStart,
    ::testing::Values(fire_case{"space_alone", {}, 0, ship::start_x},
                      fire_case{"right_and_space", {SDLK_RIGHT}, 0, ship::start_x + ship::speed},
                      fire_case{"left_and_space", {SDLK_LEFT}, 0, ship::start_x - ship::speed},
                      fire_case{"right_and_space_at_the_right_limit", {SDLK_RIGHT}, ship::frames_to_right, ship::max_x},
                      fire_case{"left_and_space_at_the_left_limit", {SDLK_LEFT}, ship::frames_to_left, ship::min_x}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shot, ClimbsItsSpeedAFrameAndIsDrawnOnceMoreAboveTheTop)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    park_ship_at_left_edge();
    testkit::hold(SDLK_SPACE);
    testkit::loop_frame();
    testkit::release_all();
    // The firing frame already includes the first climb, so the list opens with first_y and not
    // with the ship's row.
    std::vector<int32_t> ys{shot_y(0)};
    for (int f = 0; f < shot::flight_frames; f++) {
        testkit::loop_frame();
        ys.push_back(shot_y(0));
        // Iteration f adds ys[f + 1], so this one adds ys[climbs], the entry that is expected to
        // be NO_ENTITY. The last picture and the emptying of the slot therefore belong to the same
        // frame: the shot is still seen at last_y although its slot already reads as free.
        if (f == shot::climbs - 1) {
            EXPECT_EQ(testkit::pixel(ship::min_x + 15, shot::last_y), testkit::flat_shot)
                << "the last picture at y " << shot::last_y << ", the first y above shot.top_y " << shot::top_y
                << " on a climb of shot.speed " << shot::speed;
        }
    }
    std::vector<int32_t> want;
    for (int k = 0; k < shot::climbs; k++)
        want.push_back(shot::first_y - k * shot::speed);
    want.push_back(NO_ENTITY);  // gone after its last picture
    // ys has flight_frames + 1 entries while only climbs + 1 are compared, so both lists are
    // brought to the same length.
    ys.resize(want.size());
    EXPECT_EQ(ys, want) << "from its first y (the ship's row " << ship::y << " minus one climb) the shot "
                        << "climbs shot.speed " << shot::speed << " a frame, and is gone after being drawn "
                        << "at the first y above shot.top_y " << shot::top_y;
    // The slot is empty by now, yet its x is expected to be the column the shot was fired from:
    // removal changes only what shot_y reports.
    EXPECT_EQ(shot_x(0), ship::min_x);
}

// next_shot is the frame, counted from 1, in which the second shot must leave, and it is also how
// many frames the test runs.
struct early_case {
    int removed_after;  // frame after which the shot is taken away (as a hit would)
    int next_shot;
};

void PrintTo(const early_case& c, std::ostream* os) { *os << "removed after " << c.removed_after; }

class ShotCooldown : public ::testing::TestWithParam<early_case> {};

TEST_P(ShotCooldown, AfterAnEarlyRemovalTheNextShotWaitsForTheCooldown)
{
    const early_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_wave());
    park_ship_at_left_edge();
    // The run stops at the very frame in which the second shot is due. A shot that comes late
    // leaves only one entry, and one that comes early shows a smaller frame number in fired[1].
    std::vector<int> fired = shot_frames(c.next_shot, c.removed_after);
    // The size is asserted first because both entries are indexed below.
    ASSERT_EQ(fired.size(), 2u) << "in " << c.next_shot << " frames: the second shot waits out the fire period "
                                << "(shot.fire_period_frames " << shot::fire_period_frames << ") and a free slot";
    EXPECT_EQ(fired[0], 1);
    EXPECT_EQ(fired[1], c.next_shot) << "the next shot waits out the fire period (shot.fire_period_frames "
                                     << shot::fire_period_frames << ") and a free slot";
}

// The next shot leaves when the fire period has run and the slot is free, whichever
// comes last.
constexpr early_case removed_after(int frame)
{
    // The first shot leaves in frame 1, so the period is over in frame 1 + fire_period_frames.
    // With a period of P, removal after frame P - 1 gives P + 1, since the cooldown comes last,
    // while removal after frame P + 3 gives P + 4, since the slot comes last.
    int period_over = 1 + shot::fire_period_frames;
    return early_case{frame, frame + 1 > period_over ? frame + 1 : period_over};
}

// The removals lie on both sides of the period's end. At exactly fire_period_frames the slot and
// the cooldown become free in the same frame.
INSTANTIATE_TEST_SUITE_P(Removal, ShotCooldown,
                         ::testing::Values(removed_after(1), removed_after(4),
                                           removed_after(shot::fire_period_frames - 1),
                                           removed_after(shot::fire_period_frames),
                                           removed_after(shot::fire_period_frames + 3),
                                           removed_after(shot::fire_period_frames + 11)));

TEST(Shot, ARefusedRequestIsNotRememberedLater)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    park_ship_at_left_edge();
    testkit::hold(SDLK_SPACE);
    testkit::loop_frame();  // fires
    testkit::loop_frame();  // refused: slot busy and cooling down
    testkit::release_all();
    // A request kept from the second frame would come out once the slot is empty and the cooldown
    // over, so every one of these frames is checked and not just the last.
    for (int f = 0; f < 60; f++) {
        int32_t before = shot_y(0);
        testkit::loop_frame();
        ASSERT_FALSE(testkit::shot_left(before, f)) << "a shot left without Space held, frame " << f;
    }
}

TEST(Shot, TheCooldownRunsOnAcrossAWaveReset)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    park_ship_at_left_edge();
    testkit::hold(SDLK_SPACE);
    testkit::loop_frame();  // fires, cooldown starts
    testkit::release_all();
    testkit::loop_frame();
    wave_reset();  // empties the shot slot, keeps the cooldown
    ASSERT_EQ(shot_y(0), NO_ENTITY);
    // shot_frames counts from 1 again although two frames have already run. A shot due in frame 1
    // + fire_period_frames of the whole test is therefore expected two frames earlier in this
    // count. A reset that cleared the cooldown would show up as a shot in frame 1.
    std::vector<int> fired = shot_frames(20);
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired[0], 1 + shot::fire_period_frames - 2)
        << "fired in frame 1, reset after frame 2: the next shot waits for the fire period "
        << "(shot.fire_period_frames " << shot::fire_period_frames << ")";
}

// --- the formation ----------------------------------------------------------

namespace {

// The four lists run in parallel: entry s of each belongs to the same move, which is move step s +
// 1 in the counting of frame_of_step.
struct step_log {
    std::vector<int> frames;       // frames (from 1) in which the formation moved
    std::vector<int32_t> left_x;   // left-most live x after each move
    std::vector<int32_t> right_x;  // right-most live x after each move
    std::vector<int32_t> top_y;    // y of the top live row after each move
};

int32_t leftmost()
{
    // With nobody alive the start value INT32_MAX is returned, and rightmost likewise gives
    // INT32_MIN. Dead slots have to be skipped, as their x says nothing about the formation.
    int32_t m = INT32_MAX;
    for (int i = 0; i < INVADER_ROWS * INVADER_COLS; i++)
        if (invader_y(i) != NO_ENTITY && invader_x(i) < m)
            m = invader_x(i);
    return m;
}

int32_t rightmost()
{
    int32_t m = INT32_MIN;
    for (int i = 0; i < INVADER_ROWS * INVADER_COLS; i++)
        if (invader_y(i) != NO_ENTITY && invader_x(i) > m)
            m = invader_x(i);
    return m;
}

int32_t top()
{
    // Slots are numbered row by row from the top, so the first live one is in the highest live
    // row. An empty formation gives NO_ENTITY.
    for (int i = 0; i < INVADER_ROWS * INVADER_COLS; i++)
        if (invader_y(i) != NO_ENTITY)
            return invader_y(i);
    return NO_ENTITY;
}

// Only the formation runs: a module-level view of its rhythm and path.
step_log march(int n, int kill_at_frame = -1, std::vector<int> victims = {})
{
    step_log log;
    int32_t lx = leftmost(), ty = top();
    for (int f = 1; f <= n; f++) {
        invaders_update();
        // A sideways step changes the left edge and a step down changes the top row, so comparing
        // these two values catches both kinds of move.
        if (leftmost() != lx || top() != ty) {
            log.frames.push_back(f);
            log.left_x.push_back(leftmost());
            log.right_x.push_back(rightmost());
            log.top_y.push_back(top());
        }
        // The victims die after the update of this frame, so the wait already chosen in that
        // update still counts them. The default of -1 matches no frame, and the list is then
        // ignored.
        if (f == kill_at_frame)
            for (int v : victims)
                invader_kill(v);
        // Both values are read again after the kills. Otherwise the loss of the left column or the
        // top row would shift them and be logged in the next frame as a move that never happened.
        lx = leftmost();
        ty = top();
    }
    return log;
}

std::vector<int> column_slots(const std::vector<int>& cols)
{
    // For columns {0, 1} this lists slots 0, INVADER_COLS, 2 * INVADER_COLS and so on, and then
    // the same plus one.
    std::vector<int> slots;
    for (int c : cols)
        for (int r = 0; r < INVADER_ROWS; r++)
            slots.push_back(r * INVADER_COLS + c);
    return slots;
}

void kill_columns(const std::vector<int>& cols)
{
    for (int i : column_slots(cols))
        invader_kill(i);
}

// With all alive the formation's k-th move step (from 1) is in this frame.
int frame_of_step(int k)
{
    // Step 1 is in frame 1, step 2 in frame 1 + count and step 3 in frame 1 + 2 * count. This no
    // longer holds once an invader has died, because later waits use the smaller number.
    return 1 + formation::count * (k - 1);
}

constexpr int32_t right_column_x = formation::x_of(formation::columns - 1);
// Sideways steps of the whole formation from its start until it stands past the right
// line, and where its left edge is then.
constexpr int32_t steps_right = formation::steps_past_right(right_column_x);
// The first step already leads to first_step_x, so only steps_right - 1 further steps are added.
// The right edge on the next line counts from its starting x and so takes all steps_right of them.
constexpr int32_t left_at_turn = formation::first_step_x + formation::step * (steps_right - 1);
constexpr int32_t right_at_turn = right_column_x + formation::step * steps_right;
// Back left, after the step down, until it stands past the left line.
constexpr int32_t steps_left = formation::steps_past_left(left_at_turn);
// The step down does not change x, so the way back starts from left_at_turn itself.
constexpr int32_t left_at_left_turn = left_at_turn - formation::step * steps_left;
// This is the distance between the x of the outer columns. The width of the last invader's cell is
// not part of it.
constexpr int32_t width = right_column_x - formation::left_x;

}  // namespace

TEST(Formation, StartsOneStepInInTheFirstFrameThenStepsOnceInAFramePerInvaderAlive)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    EXPECT_EQ(invader_x(0), formation::left_x);
    EXPECT_EQ(invader_x(formation::columns - 1), right_column_x);
    // The last slot is the bottom right invader, so its y checks the spacing of all the rows.
    EXPECT_EQ(invader_y(formation::count - 1), formation::y_of(formation::rows - 1));
    // The run ends in the very frame of step 6, so the list must hold six entries: 1, 1 + count,
    // and so on up to 1 + 5 * count.
    step_log log = march(frame_of_step(6));
    std::vector<int> want;
    for (int k = 1; k <= 6; k++)
        want.push_back(frame_of_step(k));
    EXPECT_EQ(log.frames, want) << "with all " << formation::count << " alive the formation moves once in "
                                << formation::count << " frames";
    EXPECT_EQ(log.left_x.front(), formation::first_step_x)
        << "the first frame is a step of formation.step " << formation::step << " from formation.left_x";
}

TEST(Formation, KillsBetweenStepsDoNotShortenTheCurrentWait)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    // The top row dies in frame 10: the wait fixed at frame 1 still runs its whole
    // length, and only the next wait uses the new count.
    std::vector<int> top_row;
    for (int col = 0; col < formation::columns; col++)
        top_row.push_back(col);
    // This is the number alive once the top row is gone, and therefore the length of each wait
    // after the current one.
    constexpr int left = formation::count - formation::columns;
    // Frame 10 lies inside the first wait, between the steps in frames 1 and 1 + count. The second
    // step must still come at 1 + count, and the ones after it follow at distances of left frames.
    step_log log = march(200, 10, top_row);
    ASSERT_GE(log.frames.size(), 4u);
    EXPECT_EQ(log.frames[0], 1);
    EXPECT_EQ(log.frames[1], 1 + formation::count);
    EXPECT_EQ(log.frames[2], 1 + formation::count + left);
    EXPECT_EQ(log.frames[3], 1 + formation::count + 2 * left);
}

TEST(Formation, TheLastInvaderMovesEveryFrame)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    for (int i = 0; i < formation::count - 1; i++)
        invader_kill(i);
    march(1);  // the first step was sized for all but one... of which one is left
    // From here on the wait is chosen for a single live invader and is one frame long, so each of
    // the five frames must show a move.
    step_log log = march(5);
    EXPECT_EQ(log.frames, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Formation, TurnsOneStepPastEachSideLine)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    // The moves are the steps right, one down, the steps left, one down, and two more of which the
    // first is checked below.
    constexpr int moves = steps_right + 1 + steps_left + 1 + 2;
    // Move m falls in frame 1 + count * (m - 1), so count * moves frames contain exactly this many
    // moves and the next one would come a frame later.
    step_log log = march(formation::count * moves);
    ASSERT_EQ(log.frames.size(), size_t(moves)) << "a move in every formation.rows x formation.columns frames";
    const std::string turns = "turning one formation.step past formation.side_right_x " +
                              std::to_string(formation::side_right_x) + " and formation.side_left_x " +
                              std::to_string(formation::side_left_x);
    // Steps go right until the right-most column stands past the right line ...
    for (int s = 0; s < steps_right; s++) {
        EXPECT_EQ(log.left_x[s], formation::first_step_x + formation::step * s)
            << "step " << s + 1 << " of formation.step " << formation::step;
        EXPECT_EQ(log.top_y[s], 0) << turns;
    }
    EXPECT_EQ(log.right_x[steps_right - 1], right_at_turn)
        << "one step of formation.step past formation.side_right_x " << formation::side_right_x;
    // ... the next goes down, then steps left until past the left line, then down again.
    EXPECT_EQ(log.top_y[steps_right], formation::step) << turns;
    // The left edge is the same as before the step down: a move goes either down or sideways, not
    // both at once.
    EXPECT_EQ(log.left_x[steps_right], left_at_turn) << turns;
    EXPECT_EQ(log.left_x[steps_right + steps_left], left_at_left_turn)
        << "one step of formation.step past formation.side_left_x " << formation::side_left_x;
    // This entry is the last step left, so the height is still that of the first step down. The
    // next entry is the second one down, and the one after it is the first step right again.
    EXPECT_EQ(log.top_y[steps_right + steps_left], formation::step) << turns;
    EXPECT_EQ(log.top_y[steps_right + steps_left + 1], 2 * formation::step) << turns;
    EXPECT_EQ(log.left_x[steps_right + steps_left + 2], left_at_left_turn + formation::step) << turns;
}

// An empty dead_columns leaves the whole formation alive and serves as the case to compare with.
struct columns_case {
    const char* name;
    std::vector<int> dead_columns;
    int killed_after_step = 0;  // 0: before the march starts
};

int32_t right_live_column_x(const columns_case& c)
{
    int right = formation::columns - 1;
    // At least one column must be left alive, since the search has no stop of its own at column 0.
    // If the last three are dead it ends at columns - 4.
    while (std::find(c.dead_columns.begin(), c.dead_columns.end(), right) != c.dead_columns.end())
        right--;
    return formation::x_of(right);
}

// The 1-based move step that goes down: the one after the right-most live column is
// past the line.
int first_down_step(const columns_case& c)
{
    // The x used here is the one at the start of the wave, so the steps are counted from there
    // even when the columns die later in the march.
    return formation::steps_past_right(right_live_column_x(c)) + 1;
}

void PrintTo(const columns_case& c, std::ostream* os) { *os << c.name; }

class FormationColumns : public ::testing::TestWithParam<columns_case> {};

TEST_P(FormationColumns, DestroyedSideColumnsMoveTheTurningPoint)
{
    const columns_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_wave());
    if (c.killed_after_step == 0)
        kill_columns(c.dead_columns);
    // The count is taken after the early kills but before the later ones. If the kills come during
    // the march it is the full number, which is longer than the waits that follow them, so the run
    // below is still long enough.
    int alive = invaders_alive_count();
    const int down = first_down_step(c);
    // All are alive until a kill during the march, so frame_of_step gives the right frame for it.
    // In the last case the dead column alone stood past the line; the new right-most one does not,
    // so the formation must go on right and step down only later.
    step_log log = march(alive * (down + 1),
                         c.killed_after_step == 0 ? -1 : frame_of_step(c.killed_after_step),
                         column_slots(c.dead_columns));
    ASSERT_GE(log.frames.size(), size_t(down)) << "fewer moves than steps to formation.side_right_x";
    // Move down is entry down - 1, so this loop ends at the entry before it.
    for (int s = 0; s + 1 < down; s++)
        ASSERT_EQ(log.top_y[s], log.top_y[0]) << "went down early at step " << s + 1
                                              << ", before the right-most live column was past formation.side_right_x";
    EXPECT_EQ(log.top_y[down - 1], log.top_y[0] + formation::step)
        << "step " << down << " goes down formation.step " << formation::step
        << ": the one after the right-most live column is past formation.side_right_x";
    // Stepping down keeps x, so this entry still shows where the last step right had brought the
    // live column.
    EXPECT_EQ(log.right_x[down - 1],
              right_live_column_x(c) + formation::step * formation::steps_past_right(right_live_column_x(c)))
        << "the turn comes after the first formation.step past formation.side_right_x";
}

std::vector<int> columns_from(int first)
{
    // columns_from(1) names every column but column 0, and a first beyond the last column gives an
    // empty list.
    std::vector<int> cols;
    for (int c = first; c < formation::columns; c++)
        cols.push_back(c);
    return cols;
}

constexpr int last_column = formation::columns - 1;

INSTANTIATE_TEST_SUITE_P(
    Sides, FormationColumns,
    ::testing::Values(columns_case{"all_columns", {}},
                      columns_case{"right_column_gone", {last_column}},
                      columns_case{"three_right_columns_gone", columns_from(last_column - 2)},
                      columns_case{"left_columns_gone_change_nothing_going_right", {0, 1}},
                      columns_case{"only_column_0_left", columns_from(1)},
                      // the steps put the last column past the line; without it nothing is past it
                      columns_case{"right_column_gone_while_past_the_line", {last_column}, steps_right}),
    [](const auto& info) { return std::string(info.param.name); });

// The positions describe the old wave just before the reset. They are checked so that a case which
// did not get where its name says fails there and not after the reset.
struct reset_case {
    const char* name;
    int steps;  // move steps made before the reset
    int32_t left_x, right_x, top_y;  // where the formation stood then
};

void PrintTo(const reset_case& c, std::ostream* os) { *os << c.name; }

class FormationReset : public ::testing::TestWithParam<reset_case> {};

TEST_P(FormationReset, ANewWaveStartsSidewaysWhereverTheOldOneStood)
{
    const reset_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_wave());
    march(frame_of_step(c.steps));
    const std::string moves = "after " + std::to_string(c.steps) + " moves of formation.step " +
                              std::to_string(formation::step) + ", turning past formation.side_right_x " +
                              std::to_string(formation::side_right_x) + " and formation.side_left_x " +
                              std::to_string(formation::side_left_x);
    ASSERT_EQ(leftmost(), c.left_x) << moves;
    ASSERT_EQ(rightmost(), c.right_x) << moves;
    ASSERT_EQ(top(), c.top_y) << moves;
    wave_reset();
    // One update is enough: a new wave steps in its first frame, whatever was left of the old
    // wait. Ending at first_step_x also shows that it goes right, even if the old wave was
    // marching left or about to step down.
    march(1);
    EXPECT_EQ(invader_x(0), formation::first_step_x) << "one formation.step from formation.left_x";
    EXPECT_EQ(invader_y(0), 0);
}

// The right edge is the left edge plus width in every case, since nobody is killed here. Past the
// left line there has been only one step down, so top_y is a single step.
INSTANTIATE_TEST_SUITE_P(
    Marching, FormationReset,
    ::testing::Values(reset_case{"after_the_first_step", 1, formation::first_step_x, formation::first_step_x + width, 0},
                      reset_case{"past_the_right_line", steps_right, left_at_turn, right_at_turn, 0},
                      reset_case{"just_stepped_down", steps_right + 1, left_at_turn, right_at_turn, formation::step},
                      reset_case{"past_the_left_line", steps_right + 1 + steps_left, left_at_left_turn,
                                 left_at_left_turn + width, formation::step}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Formation, InvadersAreDrawnEveryFrameAndDeadOnesAreNot)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    // The formation's first step happens in this frame, so the next one does not move it and the
    // places below stay at first_step_x.
    frames(1);
    invader_kill(1);
    frames(1);  // a waiting frame
    constexpr int32_t size = formation::cell_size;
    const char* where = "the formation one formation.step right of formation.left_x, invaders formation.pitch apart";
    EXPECT_EQ(testkit::pixel(formation::first_step_x, 0), testkit::flat_invader) << where;
    // Slot 1 was drawn here in the frame before, so a 0 also shows that each frame starts from a
    // cleared picture.
    EXPECT_EQ(testkit::pixel(formation::first_step_x + formation::pitch, 0), 0u) << where;
    // This is the bottom right pixel of the last invader, the corner opposite to the first check.
    EXPECT_EQ(testkit::pixel(formation::first_step_x + width + size - 1, formation::y_of(formation::rows - 1) + size - 1),
              testkit::flat_invader)
        << where;
    EXPECT_EQ(invader_y(1), NO_ENTITY);
}

// --- the bombs --------------------------------------------------------------

namespace {

// How many rand() values an offer used: compare the generator with a fresh copy.
int draws_used(unsigned seed, int32_t x, int32_t y)
{
    // The value after the offer is looked up in the same sequence started again. If the offer used
    // two values, next is the third one, and the loop finds it at used == 2. More than nine values
    // give -1. Any bomb that was dropped stays in its slot.
    std::srand(seed);
    bomb_try_drop(x, y);
    int next = std::rand();
    std::srand(seed);
    for (int used = 0; used < 10; used++)
        if (std::rand() == next)
            return used;
    return -1;
}

}  // namespace

TEST(Bombs, StartBelowTheInvaderAndFallTheirSpeedAFrame)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    const int b = testkit::dropped_slot(100, 50);
    ASSERT_GE(b, 0);
    EXPECT_EQ(bomb_x(b), 100);
    // The drop itself must not include a fall, so the first bomb height is read before any update.
    EXPECT_EQ(bomb_y(b), 50 + bombs::drop_below) << "a bomb starts bombs.drop_below under its invader";
    bombs_update();
    EXPECT_EQ(bomb_y(b), bombs::first_y(50)) << "and falls bombs.speed a frame";
}

TEST(Bombs, WithAllSlotsBusyAnOfferDrawsNoRandomNumber)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    // The bombs are forced into all slots, at different x, since an ordinary offer could leave
    // some of them empty.
    for (int i = 0; i < BOMB_SLOTS; i++)
        ASSERT_TRUE(force_drop(100 + 40 * i, 50));
    // With no free slot the next value must be the first of the sequence, whichever seed it is.
    for (unsigned seed : {1u, 7u, 12345u})
        EXPECT_EQ(draws_used(seed, 300, 100), 0) << "all bombs.slots " << bombs::slots << " busy";
    EXPECT_EQ(bombs_active(), bombs::slots) << "bombs.slots";
}

TEST(Bombs, AnOfferDrawsOncePerFreeSlotAndStopsAtTheFirstSuccess)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    // Find seeds whose first, second, ... or no draw succeeds (a draw per one of
    // bombs.slots, success when rand() % bombs.drop_odds == 1), and check each against the
    // slot it fills and the draws it used.
    constexpr int none = bombs::slots;
    // Entry k stands for a first success on draw k, counted from 0, and the extra last entry for
    // no success at all.
    std::vector<bool> seen(size_t(bombs::slots + 1));
    auto all_seen = [&] { return std::find(seen.begin(), seen.end(), false) == seen.end(); };
    for (unsigned seed = 1; seed < 200000 && !all_seen(); seed++) {
        // The outcome is predicted from the same seed that draws_used sets again for the real
        // offer, so both see the same values.
        std::srand(seed);
        int first_hit = none;
        for (int k = 0; k < bombs::slots; k++)
            if (std::rand() % bombs::drop_odds == 1) {
                first_hit = k;
                break;
            }
        // One seed per outcome is enough, and skipping the others keeps the long search cheap.
        if (seen[size_t(first_hit)])
            continue;
        seen[size_t(first_hit)] = true;
        // All slots have to be empty, so that draw k belongs to slot k; a bomb left from an
        // earlier seed would shift the two against each other.
        bombs_init();
        // A success on the first draw uses one value and on the third uses three; without any
        // success every slot costs one.
        EXPECT_EQ(draws_used(seed, 200, 100), first_hit == none ? bombs::slots : first_hit + 1)
            << "seed " << seed << ": one draw per free slot of bombs.slots " << bombs::slots
            << " until rand() % bombs.drop_odds " << bombs::drop_odds << " == 1";
        // If no draw succeeded, first_hit equals the number of slots and matches no i, so every
        // slot is expected to be empty.
        for (int i = 0; i < BOMB_SLOTS; i++)
            EXPECT_EQ(bomb_y(i) != NO_ENTITY, i == first_hit)
                << "seed " << seed << " slot " << i << " of bombs.slots, drawn at bombs.drop_odds";
    }
    EXPECT_TRUE(all_seen()) << "no seed below 200000 for each outcome of bombs.slots draws";
}

TEST(Bombs, ABusySlotIsSkippedWithoutADraw)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    const int busy = testkit::dropped_slot(100, 50);
    ASSERT_GE(busy, 0);
    // Only one slot is taken, so the first free one is slot 0 unless that is the busy one, and
    // then slot 1. This needs at least two slots.
    const int first_free = busy == 0 ? 1 : 0;
    for (unsigned seed = 1; seed < 200000; seed++) {
        std::srand(seed);
        // Only a seed whose first value is a success tells the cases apart: if the busy slot drew
        // too, the success would be used up on it or more than one value would be drawn.
        if (std::rand() % bombs::drop_odds != 1)
            continue;
        // The first draw succeeds: it must go to the first free slot, the busy one having
        // drawn nothing.
        EXPECT_EQ(draws_used(seed, 300, 100), 1) << "a success is rand() % bombs.drop_odds == 1";
        EXPECT_EQ(bomb_y(first_free), 100 + bombs::drop_below) << "a bomb starts bombs.drop_below under its invader";
        // No update has run since the drop, so the height must be exactly the starting one.
        EXPECT_EQ(bomb_y(busy), 50 + bombs::drop_below) << "the busy bomb is untouched, bombs.drop_below under";
        return;
    }
    FAIL() << "no seed found";
}

struct low_drop_case {
    int32_t invader_y;
    bool still_falling;
};

void PrintTo(const low_drop_case& c, std::ostream* os) { *os << "invader y " << c.invader_y; }

class LowDrop : public ::testing::TestWithParam<low_drop_case> {};

TEST_P(LowDrop, ABombDroppedTooLowIsDrawnOnceAndGoneInTheSameFrame)
{
    const low_drop_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_wave());
    const int b = testkit::dropped_slot(300, c.invader_y);
    ASSERT_GE(b, 0);
    // Without the clearing, a pixel left by the formation could be taken for the bomb.
    SDL_FillRect(screen, nullptr, 0);
    bombs_update();
    // The slot may already be empty after this single update, but the bomb must still have been
    // drawn in it, which the pixel check below confirms.
    EXPECT_EQ(bomb_y(b) != NO_ENTITY, c.still_falling)
        << "after its first fall of bombs.drop_below + bombs.speed, below bombs.floor_y " << bombs::floor_y
        << " a bomb is gone";
    int32_t drawn_y = bombs::first_y(c.invader_y);
    // A bomb that falls past the window's lower edge has no pixel to read, so only its removal is
    // checked.
    if (drawn_y < facts::window::height) {
        EXPECT_EQ(testkit::pixel(300, drawn_y), testkit::flat_invader)
            << "drawn at " << drawn_y << ", bombs.drop_below + bombs.speed under its invader";
    }
}

// The lowest invader whose bomb is still above the floor after its first fall.
constexpr int32_t lowest_drop = bombs::floor_y - bombs::drop_below - bombs::speed;

// From lowest_drop the first fall ends exactly on floor_y and the bomb stays; one pixel lower it
// ends at floor_y + 1 and is gone.
INSTANTIATE_TEST_SUITE_P(Depth, LowDrop,
                         ::testing::Values(low_drop_case{lowest_drop - 20, true}, low_drop_case{lowest_drop, true},
                                           low_drop_case{lowest_drop + 1, false},
                                           low_drop_case{lowest_drop + 8, false},
                                           low_drop_case{lowest_drop + 50, false}));
