// The frame loop as the program runs it, from start to quit.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "draw.h"
#include "main.h"
#include "player.h"
#include "facts.h"
#include "testkit.h"

namespace {

// The test does not set this back to zero, so each case relies on a process of its own: after
// escape_later had counted to 4, the equality with a quit flip of 3 could not come true.
int flips = 0;
int quit_at_flip = 0;
SDL_Event quit_event{};
uint32_t ship_at_first_flip = 0;

}  // namespace

extern "C" int __real_SDL_Flip(SDL_Surface*);
// The linker's symbol wrapping sends the program's SDL_Flip calls here, and __real_SDL_Flip
// reaches the library.
extern "C" int __wrap_SDL_Flip(SDL_Surface* s)
{
    flips++;
    // The pixel is read before the real flip, while screen still holds the finished first frame.
    if (flips == 1)
        ship_at_first_flip = testkit::pixel(facts::ship::start_x, facts::ship::y);
    // The event is queued before the flip returns, so the loop can find it straight after this
    // frame.
    if (flips == quit_at_flip)
        SDL_PushEvent(&quit_event);
    return __real_SDL_Flip(s);
}

struct quit_case {
    const char* name;
    Uint8 type;
    int at_flip;
};

void PrintTo(const quit_case& c, std::ostream* os) { *os << c.name; }

class Loop : public ::testing::TestWithParam<quit_case> {};

TEST_P(Loop, QuitEndsRightAfterTheFlipWithoutWaitingAndReturnsZero)
{
    const quit_case& c = GetParam();
    testkit::enter_scratch_dir(false);
    ASSERT_TRUE(testkit::write_flat_sheet());
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    quit_event = {};
    quit_event.type = c.type;
    if (c.type == SDL_KEYDOWN) {
        quit_event.key.type = SDL_KEYDOWN;
        quit_event.key.state = SDL_PRESSED;
        quit_event.key.keysym.sym = SDLK_ESCAPE;
    }
    quit_at_flip = c.at_flip;

    EXPECT_EQ(game_main(1, nullptr), 0);
    EXPECT_EQ(flips, c.at_flip);
    // One pacing per frame but the last: the first holds the first frame, the rest a
    // whole frame period (no time passes while the fake clock stands still).
    std::vector<uint32_t> expected;
    // A quit at flip 4 expects the first hold and then two frame periods; a quit at flip 1 expects
    // no delay.
    for (int i = 1; i < c.at_flip; i++)
        expected.push_back(i == 1 ? facts::timing::first_frame_hold_ms : facts::timing::frame_period_ms);
    EXPECT_EQ(testkit::delays(), expected) << "timing.first_frame_hold_ms " << facts::timing::first_frame_hold_ms
                                           << ", then timing.frame_period_ms " << facts::timing::frame_period_ms;
    EXPECT_EQ(ship_at_first_flip, testkit::flat_ship) << "the first frame already shows the ship";
    EXPECT_EQ(screen, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Quit, Loop,
                         ::testing::Values(quit_case{"escape_in_first_frame", SDL_KEYDOWN, 1},
                                           quit_case{"escape_later", SDL_KEYDOWN, 4},
                                           quit_case{"close_button", SDL_QUIT, 3}),
                         [](const auto& info) { return std::string(info.param.name); });
