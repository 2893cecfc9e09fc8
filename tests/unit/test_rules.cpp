// Collisions and the end of a wave, up to whole games played through the real loop.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bombs.h"
#include "collide.h"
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
namespace hit_box = facts::hit_box;

constexpr int invader_count = formation::count;
constexpr uint32_t restart_pause = facts::timing::restart_pause_ms;
// A bomb this high is inside the ship's hit box.
constexpr int32_t bomb_on_ship_y = ship::y - hit_box::reach_above;

using testkit::bombs_active;
using testkit::force_drop;
using testkit::start_wave;

// Restart pauses among the waits since start_wave, whose first wait is the first frame's
// hold: left out, since the two waits may be as long.
int restart_waits()
{
    const auto& d = testkit::delays();
    // The empty test has to come first, because begin() + 1 on an empty list would point past its
    // end.
    return d.empty() ? 0 : int(std::count(d.begin() + 1, d.end(), restart_pause));
}

// Where a full formation comes from, for messages about the count.
constexpr const char* full_formation = "formation.rows x formation.columns";

// The bombs of a new wave can only be those its first step dropped: each under a live
// invader, where that frame's fall took it.
bool bombs_all_dropped_this_frame()
{
    // Works by search: for each occupied slot it looks for a live invader with exactly the bomb's
    // x, whose height gives the bomb's y through first_y. One bomb without such a match fails the
    // whole check.
    for (int b = 0; b < BOMB_SLOTS; b++) {
        if (bomb_y(b) == NO_ENTITY)
            continue;
        bool under_one = false;
        for (int j = 0; j < invader_count && !under_one; j++)
            under_one = invader_y(j) != NO_ENTITY && bomb_x(b) == invader_x(j) &&
                        bomb_y(b) == facts::bombs::first_y(invader_y(j));
        if (!under_one)
            return false;
    }
    // Reached with no bombs at all too, so a new wave whose first step dropped nothing also
    // passes.
    return true;
}

}  // namespace

// --- the hit box ------------------------------------------------------------

struct box_case {
    // Offset of the first point passed to overlaps() from the second. Positive dy puts the first
    // point lower on the screen, which is the side reach_below limits.
    int32_t dx, dy;
    bool hit;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// box_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const box_case& c, std::ostream* os) { *os << "dx " << c.dx << " dy " << c.dy; }

class Overlaps : public ::testing::TestWithParam<box_case> {};

TEST_P(Overlaps, StrictBoxInsideEachReach)
{
    const box_case& c = GetParam();
    // The same offset is tried around several base points, negative and far off the screen
    // included, because the answer may depend on the difference between the two points and on
    // nothing else.
    for (int32_t bx : {0, 300, -5000}) {
        for (int32_t by : {0, 440, 100000}) {
            EXPECT_EQ(overlaps(bx + c.dx, by + c.dy, bx, by), c.hit)
                << "at " << bx << "," << by << ": a hit is strictly inside hit_box.reach_x " << hit_box::reach_x
                << " either side, hit_box.reach_above " << hit_box::reach_above << " above and hit_box.reach_below "
                << hit_box::reach_below << " below";
        }
    }
}

constexpr int32_t rx = hit_box::reach_x, ra = hit_box::reach_above, rb = hit_box::reach_below;

// Each reach is tested in pairs: one pixel short of it hits and the exact reach misses, so a
// change from < to <= fails here. The last four cases take both axes together: a corner hits while
// both offsets are inside, and one axis at its limit is enough for a miss.
INSTANTIATE_TEST_SUITE_P(
    Edges, Overlaps,
    ::testing::Values(box_case{0, 0, true}, box_case{rx - 1, 0, true}, box_case{-(rx - 1), 0, true},
                      box_case{rx, 0, false}, box_case{-rx, 0, false}, box_case{0, rb - 1, true},
                      box_case{0, rb, false}, box_case{0, -(ra - 1), true}, box_case{0, -ra, false},
                      box_case{rx - 1, rb - 1, true}, box_case{-(rx - 1), -(ra - 1), true},
                      box_case{rx, rb - 1, false}, box_case{rx - 1, rb, false}));

// --- the collision pass -----------------------------------------------------

TEST(Collisions, AShotKillsWhatItOverlapsWhereItWasLastDrawnOneFrameLater)
{
    // A fatal assertion inside a helper returns from that helper alone. The wrapper makes the test
    // stop as well, instead of going on with a half-built wave.
    ASSERT_NO_FATAL_FAILURE(start_wave());
    // Fire from one ship's step left of the start, under column 5 as it stands after the
    // second step, at the end of a walk left and back.
    testkit::hold(SDLK_LEFT);
    // Five frames left and then four right leave the ship one step short of its start: start_x - 5
    // * speed + 4 * speed = start_x - speed. The assertion after the walk confirms that no frame
    // was lost at either turn.
    for (int f = 0; f < 5; f++)
        testkit::loop_frame();
    testkit::release_all();
    testkit::hold(SDLK_RIGHT);
    for (int f = 0; f < 4; f++)
        testkit::loop_frame();
    testkit::release_all();
    ASSERT_EQ(player_x(), ship::start_x - ship::speed) << "the ship moves ship.speed a frame";
    const int32_t column_5_x = formation::x_of(5) + 2 * formation::step;
    // The frame limit turns a march that never brings column 5 to this x into a failed test rather
    // than an endless loop.
    for (int f = 0; invader_x(5) != column_5_x; f++) {
        ASSERT_LT(f, 2 * invader_count) << "column 5 never stood at x " << column_5_x
                                        << ", two steps of formation.step from its start";
        testkit::loop_frame();
    }

    testkit::hold(SDLK_SPACE);
    testkit::loop_frame();
    testkit::release_all();
    ASSERT_TRUE(testkit::shot_left(NO_ENTITY, 1));

    // Follow the shot: the first frame that draws it over a live invader is not the
    // frame that kills it; the next frame's pass does, taking the lowest such index.
    for (int f = 0; f < 30; f++) {
        // Looks at the positions the last frame left behind, lowest index first, and stops at the
        // first live invader under the shot. That index is the one the next frame's pass is
        // expected to take.
        int over = -1;
        for (int j = 0; j < invader_count && over < 0; j++)
            if (invader_y(j) != NO_ENTITY && overlaps(shot_x(0), shot_y(0), invader_x(j), invader_y(j)))
                over = j;
        if (over >= 0) {
            // Read before the frame that kills, so that the check below can show the count fell by
            // exactly one.
            int alive = invaders_alive_count();
            testkit::loop_frame();
            EXPECT_EQ(invader_y(over), NO_ENTITY);
            EXPECT_EQ(invaders_alive_count(), alive - 1) << "one shot, one invader";
            EXPECT_EQ(shot_y(0), NO_ENTITY);
            // Invaders are numbered row by row from the top, so the bottom row starts at (rows -
            // 1) * columns, and adding 5 gives its column 5. A climbing shot comes to that row
            // first.
            EXPECT_EQ(over, (formation::rows - 1) * formation::columns + 5)
                << "the bottom invader of column 5 is met first: row formation.rows - 1 of formation.columns "
                << formation::columns << " each";
            return;
        }
        testkit::loop_frame();
    }
    // The loop returns as soon as a kill has been checked, so getting here means that 30 frames
    // passed without an overlap.
    FAIL() << "the shot never reached the formation";
}

TEST(Collisions, ThePassTestsTheShotWhereItStandsBeforeAnythingMoves)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    // With invader 0 alone left, no other invader can take the shot and hide a wrong result.
    for (int i = 1; i < invader_count; i++)
        invader_kill(i);
    // Just inside the reach below the invader's top still hits; the shot would climb out
    // of reach if the pass ran after the shot moved.
    shot_fire(invader_x(0) + hit_box::reach_x - 1, invader_y(0) + hit_box::reach_below - 1);
    // Called directly instead of through loop_frame(), so the pass sees the shot exactly where
    // shot_fire() put it.
    collisions_update();
    EXPECT_EQ(invader_y(0), NO_ENTITY) << "a shot just inside hit_box.reach_x and hit_box.reach_below hits";
    EXPECT_EQ(shot_y(0), NO_ENTITY) << "a shot just inside hit_box.reach_x and hit_box.reach_below hits";
}

TEST(Collisions, TwoBombsOnTheShipOnlyTheLowerSlotGoesAndTheShipIsHitOnce)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    // Both within reach of the ship's row, the second one lower.
    const int32_t upper_y = ship::y - hit_box::reach_below + 8;
    // force_drop() takes the position of the dropping invader, and the bomb starts drop_below
    // under it. Subtracting drop_below therefore puts the first bomb at upper_y and the second at
    // upper_y + 4.
    ASSERT_TRUE(force_drop(ship::start_x, upper_y - facts::bombs::drop_below));
    ASSERT_TRUE(force_drop(ship::start_x + 5, upper_y + 4 - facts::bombs::drop_below));
    // Collects the occupied slots in ascending order instead of assuming which ones the drops
    // used, so busy[0] is the lower slot.
    std::vector<int> busy;
    for (int b = 0; b < BOMB_SLOTS; b++)
        if (bomb_y(b) != NO_ENTITY)
            busy.push_back(b);
    ASSERT_EQ(busy.size(), 2u);
    int32_t second_y = bomb_y(busy[1]);
    // Blanks the screen first, so an explosion pixel found afterwards must have been drawn by this
    // pass.
    SDL_FillRect(screen, nullptr, 0);
    collisions_update();
    const char* reach = "both bombs within hit_box.reach_below of the ship's row";
    EXPECT_EQ(bomb_y(busy[0]), NO_ENTITY) << reach;
    EXPECT_EQ(bomb_y(busy[1]), second_y) << "the other bomb stays in flight; " << reach;
    EXPECT_EQ(player_alive(), 0) << reach;
    EXPECT_EQ(testkit::pixel(ship::explosion_x, ship::explosion_y), testkit::flat_explosion)
        << "the explosion ship.explosion_offset up and left of the ship";
}

// The height field shares its name with the bomb_y() function. In the test, c.bomb_y is the wanted
// height and bomb_y(b) is the height the game reports.
struct bomb_reach_case {
    int32_t bomb_y;
    bool hits;
};

void PrintTo(const bomb_reach_case& c, std::ostream* os) { *os << "bomb y " << c.bomb_y; }

class BombReach : public ::testing::TestWithParam<bomb_reach_case> {};

TEST_P(BombReach, BombsHitTheShipOnlyNearItsRow)
{
    const bomb_reach_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_wave());
    // The x has to lie within sideways reach of the ship, so that height alone decides each case.
    // A negative slot means that no bomb was dropped.
    const int b = testkit::dropped_slot(310, c.bomb_y - facts::bombs::drop_below);
    ASSERT_GE(b, 0);
    ASSERT_EQ(bomb_y(b), c.bomb_y) << "a bomb starts bombs.drop_below under its invader";
    collisions_update();
    // Ship and bomb are checked separately, since a hit must remove both and a miss must leave
    // both.
    EXPECT_EQ(player_alive() == 0, c.hits) << "the hit box reaches hit_box.reach_above above and "
                                           << "hit_box.reach_below below";
    EXPECT_EQ(bomb_y(b) == NO_ENTITY, c.hits) << "the hit box reaches hit_box.reach_above above and "
                                              << "hit_box.reach_below below";
}

// The reaches are measured from the bomb, so they look swapped when seen from the ship. A bomb at
// ship::y - rb has the ship exactly rb below it, a miss, and one pixel lower it hits. Under the
// ship's row the limit is ra in the same way.
INSTANTIATE_TEST_SUITE_P(Heights, BombReach,
                         ::testing::Values(bomb_reach_case{ship::y - rb, false},
                                           bomb_reach_case{ship::y - rb + 1, true}, bomb_reach_case{ship::y, true},
                                           bomb_reach_case{ship::y + ra - 1, true},
                                           bomb_reach_case{ship::y + ra, false}));

// --- waves ------------------------------------------------------------------

namespace {

// A player written for the tests: steps away from bombs about to reach the ship's row,
// otherwise (when it hunts) walks under the nearest live invader and fires.
void steer(bool hunt)
{
    // Held keys stay down from frame to frame, so the last decision has to be dropped before a new
    // one is made.
    testkit::release_all();
    int32_t px = player_x();
    // Scores a ship position by the bombs that threaten it: those below y 340 and less than 36
    // pixels away sideways. For x 300, a bomb at x 330 and y 400 adds 400, while one at x 336 adds
    // nothing. Adding up the heights makes lower bombs and several bombs together count for more.
    auto danger = [](int32_t x) {
        int d = 0;
        for (int b = 0; b < BOMB_SLOTS; b++) {
            int32_t by = bomb_y(b);
            if (by != NO_ENTITY && by > 340 && bomb_x(b) - 24 < x + 12 && x - 12 < bomb_x(b) + 24)
                d += by;
        }
        return d;
    };
    // The order matters to the code below: 0 is stay, 1 is right, 2 is left. At a wall the clamped
    // step equals px, so it scores the same as staying.
    int32_t options[] = {px, std::min(px + ship::speed, ship::max_x), std::max(px - ship::speed, ship::min_x)};
    int here = danger(px);
    if (here > 0) {
        int best = 0;
        // The strict comparison lets ties go to the earlier option, so the ship moves only for a
        // position that is really less dangerous, and prefers right when both sides score alike.
        for (int o = 1; o < 3; o++)
            if (danger(options[o]) < danger(options[best]))
                best = o;
        if (best == 0) {
            // Boxed in: head for the wider side of the screen.
            best = px < 305 ? 1 : 2;
        }
        testkit::hold(best == 1 ? SDLK_RIGHT : SDLK_LEFT);
        return;
    }
    if (!hunt)
        return;
    // The start distance is larger than any on the screen, so the first live invader found
    // replaces it. A target of -1 stands for none found.
    int32_t target = -1, best_d = 1 << 30;
    // Runs from the highest index down and replaces only on a smaller distance, so among equally
    // near invaders the one with the highest index is kept.
    for (int j = invader_count - 1; j >= 0; j--) {
        if (invader_y(j) == NO_ENTITY)
            continue;
        int32_t d = std::abs(invader_x(j) - px);
        if (d < best_d) {
            best_d = d;
            target = invader_x(j);
        }
    }
    if (target < 0)
        return;
    // Within 5 pixels of the target the ship stands still, which avoids stepping back and forth
    // around it. It also waits rather than walk into a threatened position.
    if (target > px + 5 && danger(options[1]) == 0)
        testkit::hold(SDLK_RIGHT);
    else if (target < px - 5 && danger(options[2]) == 0)
        testkit::hold(SDLK_LEFT);
    // Separate from the walking choice, so both keys can be down at once: with px 300 and a target
    // at 308 the ship walks right and fires in the same frame.
    if (std::abs(target - px) <= 12)
        testkit::hold(SDLK_SPACE);
}

}  // namespace

TEST(Waves, AnIdleShipIsHitAndTheWaveRestartsInTheNextFrameAfterOneSecond)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    int hit_frame = -1;
    for (int f = 1; f <= 20000 && hit_frame < 0; f++) {
        testkit::loop_frame();
        if (player_alive() == 0)
            hit_frame = f;
    }
    ASSERT_GT(hit_frame, 0) << "no bomb ever hit the idle ship";
    EXPECT_EQ(testkit::delays().front(), facts::timing::first_frame_hold_ms) << "timing.first_frame_hold_ms first";
    EXPECT_EQ(restart_waits(), 0) << "no timing.restart_pause_ms " << restart_pause << " before the hit";
    EXPECT_EQ(testkit::pixel(ship::explosion_x, ship::explosion_y), testkit::flat_explosion)
        << "the hit frame shows the explosion ship.explosion_offset up and left of the ship";

    // Emptied so that the list holds the waits of the restart frame alone. Comparing it with a
    // one-element vector then checks both the length of the wait and that there was just one.
    testkit::delays_clear();
    uint32_t before = testkit::clock_now();
    testkit::loop_frame();
    EXPECT_EQ(testkit::delays(), std::vector<uint32_t>{restart_pause})
        << "one pause for the restart (timing.restart_pause_ms) and no pacing wait after it";
    EXPECT_EQ(testkit::clock_now() - before, restart_pause) << "timing.restart_pause_ms";
    EXPECT_EQ(player_alive(), 1);
    EXPECT_EQ(player_x(), ship::start_x) << "back at ship.start_x";
    // The reset and the first step of the march happen in the same frame, so invader 0 is already
    // one step away from left_x when the frame ends.
    EXPECT_EQ(invader_x(0), formation::first_step_x)
        << "the new wave's first step: one formation.step " << formation::step << " from formation.left_x";
    EXPECT_EQ(invader_y(0), 0);
    EXPECT_TRUE(bombs_all_dropped_this_frame())
        << "a bomb of the old wave is left, or one stands off bombs.drop_below + bombs.speed under an invader";
    EXPECT_EQ(testkit::pixel(ship::start_x, ship::y), testkit::flat_ship) << "the ship at ship.start_x, ship.y";
    EXPECT_EQ(testkit::pixel(ship::explosion_x, ship::explosion_y), 0u)
        << "the explosion (ship.explosion_offset up and left of the ship) is gone";

    testkit::delays_clear();
    testkit::loop_frame();
    EXPECT_EQ(testkit::delays(), std::vector<uint32_t>{facts::timing::frame_period_ms})
        << "then the normal rhythm of timing.frame_period_ms";
}

TEST(Waves, AScriptedPlayerClearsTheFormationAndTheWaveStartsAgain)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    int cleared_frame = -1;
    // Counts the first wave and one more for each frame that ends with the ship hit. It is used
    // only in the failure message.
    int waves = 1;
    for (int f = 1; f <= 300000 && cleared_frame < 0; f++) {
        steer(true);
        testkit::loop_frame();
        if (player_alive() == 0)
            waves++;
        if (invaders_alive_count() == 0)
            cleared_frame = f;
    }
    ASSERT_GT(cleared_frame, 0) << "the formation was never cleared in " << waves << " waves by the test's player, "
                                << "who walks within ship.min_x to ship.max_x and hits what is within hit_box.reach_x, "
                                << "the formation turning past formation.side_left_x and formation.side_right_x";
    // This is where invader 0 stands after a new wave's first step, so a black pixel shows that
    // the restart has not happened yet in the clearing frame.
    EXPECT_EQ(testkit::pixel(formation::first_step_x, 0), 0u) << "the frame that cleared it shows no invader";

    testkit::delays_clear();
    // The last keys from steer() would otherwise still be held in the restart frame and could move
    // the ship off start_x before it is checked.
    testkit::release_all();
    testkit::loop_frame();
    EXPECT_EQ(testkit::delays(), std::vector<uint32_t>{restart_pause}) << "timing.restart_pause_ms";
    EXPECT_EQ(invaders_alive_count(), invader_count) << full_formation;
    EXPECT_EQ(invader_x(0), formation::first_step_x)
        << "the new wave's first step: one formation.step " << formation::step << " from formation.left_x";
    EXPECT_EQ(player_x(), ship::start_x) << "back at ship.start_x";
}

TEST(Waves, LastInvaderAndShipLostInOnePassGiveOneResetAndOneWait)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    for (int i = 1; i < invader_count; i++)
        invader_kill(i);
    // Shot and bomb are both placed within reach before the frame runs, so its single collision
    // pass ends the formation and the ship together.
    shot_fire(invader_x(0), invader_y(0) + 20);
    ASSERT_TRUE(force_drop(player_x(), bomb_on_ship_y - facts::bombs::drop_below));
    testkit::delays_clear();
    testkit::loop_frame();
    ASSERT_EQ(invaders_alive_count(), 0);
    ASSERT_EQ(player_alive(), 0);

    testkit::delays_clear();
    testkit::loop_frame();
    EXPECT_EQ(testkit::delays(), std::vector<uint32_t>{restart_pause}) << "one timing.restart_pause_ms";
    EXPECT_EQ(invaders_alive_count(), invader_count) << full_formation;
    EXPECT_EQ(player_alive(), 1);
}

TEST(Waves, InvadersDescendingPastTheShipNeverEndTheWave)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    // Index of the first invader in the last row, the lowest one, which has the shortest way down
    // past the ship.
    constexpr int bottom_left = (formation::rows - 1) * formation::columns;
    for (int i = 0; i < invader_count; i++)
        if (i != bottom_left)
            invader_kill(i);  // one invader left: it moves every frame
    testkit::delays_clear();
    int frames_below = 0;
    for (int f = 1; f <= 6000; f++) {
        // Called without hunting, the player dodges but does not fire, so the last invader
        // survives and the wave cannot end by being cleared.
        steer(false);
        testkit::loop_frame();
        ASSERT_EQ(player_alive(), 1) << "the test's player was hit in frame " << f << "; it dodges the bombs "
                                     << "rand() drops for this formation.side_left_x to formation.side_right_x march "
                                     << "with bombs.drop_odds, bombs.slots and bombs.speed as they are";
        ASSERT_EQ(invaders_alive_count(), 1);
        // Counts a frame only once the invader's top is past the window's bottom edge, well after
        // it has passed the ship's row.
        if (invader_y(bottom_left) > facts::window::height)
            frames_below++;
    }
    EXPECT_GT(frames_below, 1000) << "it went off the bottom and the wave went on";
    EXPECT_EQ(restart_waits(), 0) << "no timing.restart_pause_ms " << restart_pause;
}

TEST(Waves, TheCooldownAndThePacingTickCarryIntoTheNextWave)
{
    ASSERT_NO_FATAL_FAILURE(start_wave());
    // A shot leaves, then the ship is hit two frames later.
    testkit::hold(SDLK_SPACE);
    testkit::loop_frame();
    testkit::release_all();
    testkit::clock_set_step(3);  // every tick read moves time on
    testkit::loop_frame();
    // Dropped between the second and third frames, so the third frame's pass finds the bomb on the
    // ship.
    ASSERT_TRUE(force_drop(player_x(), bomb_on_ship_y - facts::bombs::drop_below));
    testkit::loop_frame();
    ASSERT_EQ(player_alive(), 0);
    uint32_t tick = last_frame_tick_value();
    ASSERT_NE(tick, 0u);

    testkit::delays_clear();
    testkit::hold(SDLK_SPACE);
    std::vector<int> fired;
    // Frame 1 here is the fourth since the first shot. With a fire period of 20, the next shot
    // would be due in frame 21 overall, which is frame 18 of this loop: 1 + 20 - 3. Running to the
    // period plus one also catches a shot delayed by a cooldown that began again at the restart.
    for (int f = 1; f <= shot::fire_period_frames + 1; f++) {
        // Taken before the frame, so that shot_left() can tell a newly fired shot from one already
        // in flight.
        int32_t before = shot_y(0);
        testkit::loop_frame();
        if (testkit::shot_left(before, f))
            fired.push_back(f);
    }
    // Fired in frame 1, hit in frame 3, restarted in frame 4: the next shot still waits
    // out the fire period from frame 1.
    EXPECT_EQ(fired, std::vector<int>{1 + shot::fire_period_frames - 3})
        << "the fire period (shot.fire_period_frames " << shot::fire_period_frames << ") runs on into the new wave";
    EXPECT_EQ(testkit::delays().front(), restart_pause) << "timing.restart_pause_ms";
    EXPECT_EQ(std::count(testkit::delays().begin(), testkit::delays().end(), restart_pause), 1)
        << "the pacing tick survived: no second timing.restart_pause_ms";
}
