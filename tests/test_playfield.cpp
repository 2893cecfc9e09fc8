// The ship, its shot, the formation and the bombs, driven frame by frame.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bombs.h"
#include "draw.h"
#include "invaders.h"
#include "main.h"
#include "player.h"
#include "shot.h"
#include "slot.h"
#include "testkit.h"

namespace {

using testkit::bombs_active;
using testkit::force_drop;
using testkit::start_wave;

void frames(int n)
{
    for (int i = 0; i < n; i++)
        testkit::loop_frame();
}

// Left of the formation while it marches right: no shot or bomb can reach the ship.
void park_ship_at_left_edge()
{
    // From x 300 at 10 a frame, 28 frames end at 20. They count for the formation as well, so a
    // test that goes on from here continues with frame 29 of the wave.
    testkit::hold(SDLK_LEFT);
    frames(28);
    testkit::release_all();
    ASSERT_EQ(player_x(), 20);
}

}  // namespace

// --- the ship ---------------------------------------------------------------

struct ship_case {
    const char* name;
    std::vector<SDLKey> keys;
    int frames;
    int32_t x;
};

void PrintTo(const ship_case& c, std::ostream* os) { *os << c.name; }

class Ship : public ::testing::TestWithParam<ship_case> {};

TEST_P(Ship, MovesTenPixelsAFrameBetweenTheLimits)
{
    const ship_case& c = GetParam();
    start_wave();
    for (SDLKey k : c.keys)
        testkit::hold(k);
    frames(c.frames);
    EXPECT_EQ(player_x(), c.x);
    EXPECT_EQ(player_y(), 440);
    EXPECT_EQ(testkit::pixel(c.x, 440), testkit::flat_ship);
    EXPECT_EQ(testkit::pixel(c.x + 31, 471), testkit::flat_ship);
}

// 300 + 28 * 10 = 580 is one move short of 590, and 300 - 28 * 10 = 20 just reaches the left
// limit; the 45-frame cases hold the key well past it. The lambda turns a case's name into the
// test name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, Ship,
    ::testing::Values(ship_case{"right_one_short_of_the_edge", {SDLK_RIGHT}, 28, 580},
                      ship_case{"right_reaches_590_after_29", {SDLK_RIGHT}, 29, 590},
                      ship_case{"right_stays_at_590", {SDLK_RIGHT}, 45, 590},
                      ship_case{"left_one_short_of_the_edge", {SDLK_LEFT}, 27, 30},
                      ship_case{"left_reaches_20_after_28", {SDLK_LEFT}, 28, 20},
                      ship_case{"left_stays_at_20", {SDLK_LEFT}, 45, 20},
                      ship_case{"both_arrows_cancel", {SDLK_LEFT, SDLK_RIGHT}, 20, 300},
                      ship_case{"no_keys", {}, 20, 300},
                      ship_case{"other_keys_do_nothing", {SDLK_UP, SDLK_a, SDLK_RETURN}, 20, 300}),
    [](const auto& info) { return std::string(info.param.name); });

// The ship's centre is (316, 456), so the 96x96 explosion covers x 268 to 363 and begins at y 408;
// its lower part is cut off after the screen's last row, 479. The pixels just outside must keep
// the black fill.
TEST(Ship, ExplosionIsCentredOnTheShipAndMarksItDead)
{
    start_wave();
    ASSERT_EQ(player_alive(), 1);
    SDL_FillRect(screen, nullptr, 0);
    player_hit();
    EXPECT_EQ(player_alive(), 0);
    EXPECT_EQ(testkit::pixel(268, 408), testkit::flat_explosion);
    EXPECT_EQ(testkit::pixel(363, 479), testkit::flat_explosion);
    EXPECT_EQ(testkit::pixel(267, 408), 0u);
    EXPECT_EQ(testkit::pixel(364, 408), 0u);
    EXPECT_EQ(testkit::pixel(300, 407), 0u);
}

// --- the shot ---------------------------------------------------------------

namespace {

// Runs frames with Space held and returns the frames (counted from 1) in which a shot
// left the ship, seen as a fresh shot at y 424 after the frame.
std::vector<int> shot_frames(int n, int remove_after = -1)
{
    std::vector<int> fired;
    testkit::hold(SDLK_SPACE);
    for (int f = 1; f <= n; f++) {
        testkit::loop_frame();
        // 424 is the ship's row 440 less one climb of 16. A frame later the shot is at 408, so one
        // shot is counted once.
        if (shot_y(0) == 424)
            fired.push_back(f);
        // The removal follows the check, so a shot can be recorded and taken away in the same
        // frame. The default -1 matches no frame, as f starts at 1.
        if (f == remove_after)
            shot_remove(0);
    }
    return fired;
}

}  // namespace

// A shot seen at 424 in frame 1 reaches 424 - 26 * 16 = 8 in frame 27, which also frees the slot,
// so the next leaves in frame 28. The fifth leaves in frame 109; a sixth would need frame 136,
// past the end of the run.
TEST(Shot, WithSpaceHeldAndNothingHitAShotLeavesEvery27Frames)
{
    start_wave();
    park_ship_at_left_edge();
    EXPECT_EQ(shot_frames(120), (std::vector<int>{1, 28, 55, 82, 109}));
}

struct fire_case {
    const char* name;
    std::vector<SDLKey> keys;  // held with Space in the firing frame, alone before it
    int frames_before;
    int32_t x;
};

void PrintTo(const fire_case& c, std::ostream* os) { *os << c.name; }

class ShotStart : public ::testing::TestWithParam<fire_case> {};

// The ship must move before the shot is launched: with Right held from x 300, the first frame
// gives both ship and shot x 310. In the limit cases the ship already stands at 590 or 20, and the
// firing frame's move must not carry it further.
TEST_P(ShotStart, LeavesFromWhereTheShipStandsAfterThisFramesMove)
{
    const fire_case& c = GetParam();
    start_wave();
    for (SDLKey k : c.keys)
        testkit::hold(k);
    frames(c.frames_before);
    testkit::hold(SDLK_SPACE);
    testkit::loop_frame();
    ASSERT_EQ(player_x(), c.x);
    EXPECT_EQ(shot_y(0), 424) << "fired in this frame";
    EXPECT_EQ(shot_x(0), c.x);
    EXPECT_EQ(testkit::pixel(c.x, 424), testkit::flat_shot);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ShotStart,
    ::testing::Values(fire_case{"space_alone", {}, 0, 300},
                      fire_case{"right_and_space", {SDLK_RIGHT}, 0, 310},
                      fire_case{"left_and_space", {SDLK_LEFT}, 0, 290},
                      fire_case{"right_and_space_at_the_right_limit", {SDLK_RIGHT}, 29, 590},
                      fire_case{"left_and_space_at_the_left_limit", {SDLK_LEFT}, 28, 20}),
    [](const auto& info) { return std::string(info.param.name); });

// ys[0] belongs to the firing frame, so ys[i] is the height i climbs later: 424 - 25 * 16 = 24.
// The 26th climb, to 8, is drawn and frees the slot in one frame, so the picture is checked at f
// == 25, the pass that fills ys[26]. x 35 lies inside the shot, which starts at x 20.
TEST(Shot, ClimbsSixteenAFrameAndIsDrawnOnceMoreAtY8)
{
    start_wave();
    park_ship_at_left_edge();
    testkit::hold(SDLK_SPACE);
    testkit::loop_frame();
    testkit::release_all();
    std::vector<int32_t> ys{shot_y(0)};
    for (int f = 0; f < 27; f++) {
        testkit::loop_frame();
        ys.push_back(shot_y(0));
        if (f == 25) {
            EXPECT_EQ(testkit::pixel(35, 8), testkit::flat_shot) << "the last picture at y 8";
        }
    }
    EXPECT_EQ(ys.front(), 424);
    EXPECT_EQ(ys[25], 24);
    EXPECT_EQ(ys[26], NO_ENTITY) << "gone after being drawn at y 8";
    EXPECT_EQ(shot_x(0), 20);
}

struct early_case {
    int removed_after;  // frame after which the shot is taken away (as a hit would)
    int next_shot;
};

void PrintTo(const early_case& c, std::ostream* os) { *os << "removed after " << c.removed_after; }

class ShotCooldown : public ::testing::TestWithParam<early_case> {};

// The run stops at next_shot: a late second shot leaves the list with one entry, and an early one
// puts a smaller number in fired[1].
TEST_P(ShotCooldown, AfterAnEarlyRemovalTheNextShotWaitsForTheCooldown)
{
    const early_case& c = GetParam();
    start_wave();
    park_ship_at_left_edge();
    std::vector<int> fired = shot_frames(c.next_shot, c.removed_after);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], 1);
    EXPECT_EQ(fired[1], c.next_shot);
}

// For removals up to frame 9 the cooldown decides, and the next shot is in frame 10. After that
// the removal decides: 12 gives 13 and 20 gives 21.
INSTANTIATE_TEST_SUITE_P(Removal, ShotCooldown,
                         ::testing::Values(early_case{1, 10}, early_case{4, 10}, early_case{8, 10},
                                           early_case{9, 10}, early_case{12, 13},
                                           early_case{20, 21}));

TEST(Shot, ARefusedRequestIsNotRememberedLater)
{
    start_wave();
    park_ship_at_left_edge();
    testkit::hold(SDLK_SPACE);
    testkit::loop_frame();  // fires
    testkit::loop_frame();  // refused: slot busy and cooling down
    testkit::release_all();
    // The first shot frees its slot in frame 27 and the cooldown is over by frame 10, so more than
    // 30 of these 60 frames could launch a remembered request.
    for (int f = 0; f < 60; f++) {
        testkit::loop_frame();
        ASSERT_NE(shot_y(0), 424) << "a shot left without Space held, frame " << f;
    }
}

// shot_frames counts from its own start, two frames after the wave's first shot: 8 there is frame
// 10 overall, the same as without a reset. A reset that cleared the cooldown would give 1.
TEST(Shot, TheCooldownRunsOnAcrossAWaveReset)
{
    start_wave();
    park_ship_at_left_edge();
    testkit::hold(SDLK_SPACE);
    testkit::loop_frame();  // fires, cooldown starts
    testkit::release_all();
    testkit::loop_frame();
    wave_reset();  // empties the shot slot, keeps the cooldown
    ASSERT_EQ(shot_y(0), NO_ENTITY);
    std::vector<int> fired = shot_frames(20);
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired[0], 8) << "fired in frame 1, reset after frame 2: next shot in frame 10";
}

// --- the formation ----------------------------------------------------------

namespace {

// The four vectors grow together: index k describes move step k + 1. A downward step shows as a
// new top_y with left_x unchanged.
struct step_log {
    std::vector<int> frames;       // frames (from 1) in which the formation moved
    std::vector<int32_t> left_x;   // left-most live x after each move
    std::vector<int32_t> right_x;  // right-most live x after each move
    std::vector<int32_t> top_y;    // y of the top live row after each move
};

int32_t leftmost()
{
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

// Slots run row by row from the top, so the first live one belongs to the highest live row.
int32_t top()
{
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
        if (leftmost() != lx || top() != ty) {
            log.frames.push_back(f);
            log.left_x.push_back(leftmost());
            log.right_x.push_back(rightmost());
            log.top_y.push_back(top());
        }
        // Kills come after this frame's update, so a step made in the same frame still used the
        // old count.
        if (f == kill_at_frame)
            for (int v : victims)
                invader_kill(v);
        // Taken again after the kills: losing column 0 shifts leftmost by 48 and losing row 0
        // shifts top, and neither may be logged as a move in the next frame.
        lx = leftmost();
        ty = top();
    }
    return log;
}

// A slot is row * INVADER_COLS + column, so with ten columns and five rows column 9 gives 9, 19,
// 29, 39 and 49.
std::vector<int> column_slots(const std::vector<int>& cols)
{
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

// With all 50 alive the formation's k-th move step (from 1) is in this frame.
int frame_of_step(int k)
{
    return 1 + 50 * (k - 1);
}

}  // namespace

// Columns and rows are 48 apart: column 9 starts at 20 + 9 * 48 = 452 and row 4 at 4 * 48 = 192.
// The first update moves at once, and a wait of one frame per live invader follows it.
TEST(Formation, StartsInTheFirstFrameAtColumn36ThenStepsEvery50FramesWithAllAlive)
{
    start_wave();
    EXPECT_EQ(invader_x(0), 20);
    EXPECT_EQ(invader_x(9), 452);
    EXPECT_EQ(invader_y(49), 192);
    step_log log = march(251);
    EXPECT_EQ(log.frames, (std::vector<int>{1, 51, 101, 151, 201, 251}));
    EXPECT_EQ(log.left_x.front(), 36);
}

TEST(Formation, KillsBetweenStepsDoNotShortenTheCurrentWait)
{
    start_wave();
    // Ten die in frame 10: the wait fixed at frame 1 still runs to frame 51, and only the
    // next wait uses the new count of 40.
    step_log log = march(200, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The ten are the whole top row, so top() jumps from 0 to 48 in frame 10; march absorbs that
    // and logs no move. The later steps are at 51 + 40 = 91 and 91 + 40 = 131.
    ASSERT_GE(log.frames.size(), 4u);
    EXPECT_EQ(log.frames[0], 1);
    EXPECT_EQ(log.frames[1], 51);
    EXPECT_EQ(log.frames[2], 91);
    EXPECT_EQ(log.frames[3], 131);
}

TEST(Formation, TheLastInvaderMovesEveryFrame)
{
    start_wave();
    for (int i = 0; i < 49; i++)
        invader_kill(i);
    march(1);  // the first step was sized for 49 invaders... of which one is left
    step_log log = march(5);
    EXPECT_EQ(log.frames, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Formation, TurnsAtX596AfterNineStepsAndAtX4OnTheWayBack)
{
    start_wave();
    // Step 23 is in frame 1101 and a 24th would be in 1151, so 1150 frames hold exactly 23 steps.
    step_log log = march(50 * 23);
    ASSERT_EQ(log.frames.size(), 23u);
    // Steps 1..9 go right until the right-most column stands at 596 ...
    for (int s = 0; s < 9; s++) {
        EXPECT_EQ(log.left_x[s], 36 + 16 * s) << "step " << s + 1;
        EXPECT_EQ(log.top_y[s], 0);
    }
    EXPECT_EQ(log.right_x[8], 596);
    // ... the tenth goes down, then ten steps left to x 4, then down again.
    EXPECT_EQ(log.top_y[9], 16);
    // Step 10 keeps x at 20 + 9 * 16 = 164. Ten steps left give 4, step 21 goes down again and
    // step 22 heads right to 20.
    EXPECT_EQ(log.left_x[9], 164);
    EXPECT_EQ(log.left_x[19], 4);
    EXPECT_EQ(log.top_y[19], 16);
    EXPECT_EQ(log.top_y[20], 32);
    EXPECT_EQ(log.left_x[21], 20);
}

struct columns_case {
    const char* name;
    std::vector<int> dead_columns;
    int first_down_step;  // 1-based move step that goes down
    int killed_after_step = 0;  // 0: before the march starts
};

void PrintTo(const columns_case& c, std::ostream* os) { *os << c.name; }

class FormationColumns : public ::testing::TestWithParam<columns_case> {};

// march gets the frames for one step more than the expected down-step, at one frame per live
// invader. When the kill comes during the march, alive is still the full 50 and the later waits
// are shorter, so the bound holds there too.
TEST_P(FormationColumns, DestroyedSideColumnsMoveTheTurningPoint)
{
    const columns_case& c = GetParam();
    start_wave();
    if (c.killed_after_step == 0)
        kill_columns(c.dead_columns);
    int alive = invaders_alive_count();
    step_log log = march(alive * (c.first_down_step + 1),
                         c.killed_after_step == 0 ? -1 : frame_of_step(c.killed_after_step),
                         column_slots(c.dead_columns));
    ASSERT_GE(log.frames.size(), size_t(c.first_down_step));
    for (int s = 0; s + 1 < c.first_down_step; s++)
        ASSERT_EQ(log.top_y[s], log.top_y[0]) << "went down early at step " << s + 1;
    EXPECT_EQ(log.top_y[c.first_down_step - 1], log.top_y[0] + 16);
    EXPECT_EQ(log.right_x[c.first_down_step - 1], 596);
}

// The down-step follows the step that brings the right-most live column to 596. Column 8 starts at
// 404 and needs 12 steps, so step 13 goes down; column 6 needs 18 from 308, and column 0 needs 36
// from 20. In the last case column 8 stands at 548 after step 9 and has three steps to go.
INSTANTIATE_TEST_SUITE_P(
    Sides, FormationColumns,
    ::testing::Values(columns_case{"all_columns", {}, 10},
                      columns_case{"right_column_gone", {9}, 13},
                      columns_case{"three_right_columns_gone", {7, 8, 9}, 19},
                      columns_case{"left_columns_gone_change_nothing_going_right", {0, 1}, 10},
                      columns_case{"only_column_0_left", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 37},
                      // the ninth step put column 9 at 596; without it nothing is past the line
                      columns_case{"right_column_gone_while_past_the_line", {9}, 13, 9}),
    [](const auto& info) { return std::string(info.param.name); });

struct reset_case {
    const char* name;
    int steps;  // move steps made before the reset
    int32_t left_x, right_x, top_y;  // where the formation stood then
};

void PrintTo(const reset_case& c, std::ostream* os) { *os << c.name; }

class FormationReset : public ::testing::TestWithParam<reset_case> {};

// At x 596 and at x 4 a down-step is due next. The reset must drop it along with the direction and
// the rest of the wait, so that the first update of the new wave moves to x 36 with y still 0.
TEST_P(FormationReset, ANewWaveStartsSidewaysWhereverTheOldOneStood)
{
    const reset_case& c = GetParam();
    start_wave();
    march(frame_of_step(c.steps));
    ASSERT_EQ(leftmost(), c.left_x);
    ASSERT_EQ(rightmost(), c.right_x);
    ASSERT_EQ(top(), c.top_y);
    wave_reset();
    march(1);
    EXPECT_EQ(invader_x(0), 36);
    EXPECT_EQ(invader_y(0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Marching, FormationReset,
    ::testing::Values(reset_case{"after_the_first_step", 1, 36, 468, 0},
                      reset_case{"past_the_right_line", 9, 164, 596, 0},
                      reset_case{"just_stepped_down", 10, 164, 596, 16},
                      reset_case{"past_the_left_line", 20, 4, 436, 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Formation, InvadersAreDrawnEveryFrameAndDeadOnesAreNot)
{
    start_wave();
    // This frame moves the formation to x 36 and the next one only waits, so invader 1 would be
    // drawn at 36 + 48 = 84 if it were alive. The last pixel checked is the bottom-right corner of
    // invader 49.
    frames(1);
    invader_kill(1);
    frames(1);  // a waiting frame
    EXPECT_EQ(testkit::pixel(36, 0), testkit::flat_invader);
    EXPECT_EQ(testkit::pixel(84, 0), 0u);
    EXPECT_EQ(testkit::pixel(468 + 31, 192 + 31), testkit::flat_invader);
    EXPECT_EQ(invader_y(1), NO_ENTITY);
}

// --- the bombs --------------------------------------------------------------

namespace {

// How many rand() values an offer used: compare the generator with a fresh copy.
int draws_used(unsigned seed, int32_t x, int32_t y)
{
    // Takes the value that follows the offer and looks it up in the restarted sequence: if the
    // offer used two values, the third one matches at used == 2. -1 means it was not among the
    // first ten. The offer itself may leave a new bomb in a slot.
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

TEST(Bombs, StartSixteenBelowTheInvaderAndFallFourAFrame)
{
    start_wave();
    ASSERT_TRUE(force_drop(100, 50));
    EXPECT_EQ(bomb_x(0), 100);
    EXPECT_EQ(bomb_y(0), 66);
    bombs_update();
    EXPECT_EQ(bomb_y(0), 70);
}

TEST(Bombs, WithAllSlotsBusyAnOfferDrawsNoRandomNumber)
{
    start_wave();
    for (int i = 0; i < BOMB_SLOTS; i++)
        ASSERT_TRUE(force_drop(100 + 40 * i, 50));
    for (unsigned seed : {1u, 7u, 12345u})
        EXPECT_EQ(draws_used(seed, 300, 100), 0);
    EXPECT_EQ(bombs_active(), 3);
}

TEST(Bombs, AnOfferDrawsOncePerFreeSlotAndStopsAtTheFirstSuccess)
{
    start_wave();
    // Find seeds whose first, second, third or no draw succeeds, and check each against
    // the slot it fills and the draws it used.
    bool seen[4] = {};
    for (unsigned seed = 1; seed < 200000 && !(seen[0] && seen[1] && seen[2] && seen[3]); seed++) {
        std::srand(seed);
        // Predicts the slot from the seed alone, with 3 for no success. An offer that succeeds on
        // its second draw uses 2 draws and fills slot 1; one that fails uses 3 and fills none.
        int first_hit = 3;
        for (int k = 0; k < 3; k++)
            if (std::rand() % 180 == 1) {
                first_hit = k;
                break;
            }
        if (seen[first_hit])
            continue;
        seen[first_hit] = true;
        // A bomb left over from an earlier seed would take away a free slot and with it a draw, so
        // the slots are emptied first.
        bombs_init();
        EXPECT_EQ(draws_used(seed, 200, 100), first_hit == 3 ? 3 : first_hit + 1) << seed;
        for (int i = 0; i < BOMB_SLOTS; i++)
            EXPECT_EQ(bomb_y(i) != NO_ENTITY, i == first_hit) << "seed " << seed << " slot " << i;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);
}

TEST(Bombs, ABusySlotIsSkippedWithoutADraw)
{
    start_wave();
    ASSERT_TRUE(force_drop(100, 50));  // slot 0 busy
    for (unsigned seed = 1; seed < 200000; seed++) {
        std::srand(seed);
        if (std::rand() % 180 != 1)
            continue;
        // The first draw succeeds: it must go to slot 1, slot 0 having drawn nothing.
        EXPECT_EQ(draws_used(seed, 300, 100), 1);
        EXPECT_EQ(bomb_y(1), 116);
        EXPECT_EQ(bomb_y(0), 66) << "the busy bomb is untouched";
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

// A bomb starts 16 below the invader and falls 4 in this update. From 420 it ends at 440 and lives
// on; from 421 it ends at 441 and is gone, though still drawn there. 470 gives 490, below the
// 480-row screen, so no pixel is read.
TEST_P(LowDrop, ABombDroppedBelowY420IsDrawnOnceAndGoneInTheSameFrame)
{
    const low_drop_case& c = GetParam();
    start_wave();
    ASSERT_TRUE(force_drop(300, c.invader_y));
    // Clears earlier pictures, so the pixel read below comes from this bombs_update.
    SDL_FillRect(screen, nullptr, 0);
    bombs_update();
    EXPECT_EQ(bomb_y(0) != NO_ENTITY, c.still_falling);
    int32_t drawn_y = c.invader_y + 16 + 4;
    if (drawn_y < 480) {
        EXPECT_EQ(testkit::pixel(300, drawn_y), testkit::flat_invader) << "drawn at " << drawn_y;
    }
}

INSTANTIATE_TEST_SUITE_P(Depth, LowDrop,
                         ::testing::Values(low_drop_case{400, true}, low_drop_case{420, true},
                                           low_drop_case{421, false}, low_drop_case{428, false},
                                           low_drop_case{470, false}));
