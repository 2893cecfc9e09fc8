// The same input gives the same game: a scripted session is played twice, each in a
// fresh process as the real program starts, and every flipped screen is hashed, and
// apart from it the game's state at each flip as the modules' accessors report it. Both
// whole-run hashes are also fixed here, so the classic and the compat pass of the suite
// must both play and draw exactly these frames. Two hashes tell the causes apart: other
// state means the rules changed, the same state drawn as other pixels means the runtime
// (or the sheet's drawing) did.
#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bombs.h"
#include "draw.h"
#include "facts.h"
#include "invaders.h"
#include "main.h"
#include "player.h"
#include "pngkit.h"
#include "shot.h"
#include "slot.h"
#include "testkit.h"

namespace {

constexpr int script_frames = 3000;
// The hashes of the whole scripted run, the same on every SDL 1.2 runtime: of the game's
// state at each flip, and of the pixels flipped. A deliberate change to the rules changes
// both, one to what is drawn only the second; the test prints the values it saw, to be
// copied here (README: "Recording the determinism values").
constexpr uint64_t golden_state_hash = 0xb48d4da9c40053e1ull;
constexpr uint64_t golden_run_hash = 0xd9796aa8620b3368ull;

constexpr uint64_t fnv_offset = 0xcbf29ce484222325ull;
constexpr uint64_t fnv_prime = 0x100000001b3ull;

std::vector<uint64_t> frame_hashes;
std::vector<uint64_t> state_hashes;
int flips = 0;

uint64_t fnv_add(uint64_t h, uint32_t v)
{
    h ^= v;
    return h * fnv_prime;
}

// Compat writes alpha into the top byte that classic leaves alone: only RGB counts.
uint64_t screen_hash()
{
    SDL_LockSurface(screen);
    uint64_t h = fnv_offset;
    for (int y = 0; y < screen->h; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(screen->pixels) +
                                                            y * screen->pitch);
        for (int x = 0; x < screen->w; x++)
            h = fnv_add(h, row[x] & 0x00ffffff);
    }
    SDL_UnlockSurface(screen);
    return h;
}

// Where everything stands, as the rules put it: no pixel and no SDL call goes into this.
uint64_t state_hash()
{
    uint64_t h = fnv_offset;
    h = fnv_add(h, uint32_t(player_x()));
    h = fnv_add(h, uint32_t(player_y()));
    h = fnv_add(h, player_alive());
    for (int i = 0; i < SHOT_SLOTS; i++) {
        h = fnv_add(h, uint32_t(shot_y(i)));
        if (shot_y(i) != NO_ENTITY)
            h = fnv_add(h, uint32_t(shot_x(i)));
    }
    for (int i = 0; i < INVADER_ROWS * INVADER_COLS; i++) {
        h = fnv_add(h, uint32_t(invader_y(i)));
        if (invader_y(i) != NO_ENTITY)
            h = fnv_add(h, uint32_t(invader_x(i)));
    }
    for (int i = 0; i < BOMB_SLOTS; i++) {
        h = fnv_add(h, uint32_t(bomb_y(i)));
        if (bomb_y(i) != NO_ENTITY)
            h = fnv_add(h, uint32_t(bomb_x(i)));
    }
    return h;
}

// What the player holds for the frame after frame n: runs of moves in both directions
// with Space held most of the time, so that the ship fires, dodges by luck, gets hit
// and waves start again.
void hold_for_next_frame(int n)
{
    const int phase = (n / 37) % 6;
    testkit::hold(SDLK_RIGHT, phase == 0 || phase == 3);
    testkit::hold(SDLK_LEFT, phase == 1 || phase == 4 || phase == 5);
    testkit::hold(SDLK_SPACE, n % 97 < 80);
}

// A palette sheet with one transparent entry, as the game's own art is: SDL_image keys
// it, so blits copy and skip, never blend. Each 8x16 block has its own colour.
pngkit::rgba fixture_art(int32_t x, int32_t y)
{
    if ((x * 3 + y) % 11 == 0)
        return {0, 0, 0, 0};
    return {uint8_t(x / 8 * 20 + 15), uint8_t(y / 16 * 30 + 10), uint8_t((x + y) % 2 * 200 + 40), 255};
}

}  // namespace

extern "C" int __real_SDL_Flip(SDL_Surface*);
extern "C" int __wrap_SDL_Flip(SDL_Surface* s)
{
    frame_hashes.push_back(screen_hash());
    state_hashes.push_back(state_hash());
    flips++;
    hold_for_next_frame(flips);
    if (flips == script_frames) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    return __real_SDL_Flip(s);
}

namespace {

struct run {
    std::vector<uint64_t> hashes;
    std::vector<uint64_t> states;
    int restarts = 0;
    bool ok = false;
};

struct child {
    pid_t pid = -1;
    int fd = -1;
};

// Plays the script through the real program in a child process, which starts with the
// game's state as a fresh process has it.
child start_child()
{
    int fd[2];
    if (pipe(fd) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        std::srand(1);
        const int status = game_main(1, nullptr);
        const auto& d = testkit::delays();
        constexpr uint32_t pause = facts::timing::restart_pause_ms;
        const int restarts = int(std::count(d.begin(), d.end(), pause)) -
                             (facts::timing::first_frame_hold_ms == pause ? 1 : 0);  // less the first hold
        const int header[3] = {status, restarts, int(frame_hashes.size())};
        bool ok = write(fd[1], header, sizeof header) == ssize_t(sizeof header);
        const size_t bytes = frame_hashes.size() * sizeof(uint64_t);
        ok = ok && write(fd[1], frame_hashes.data(), bytes) == ssize_t(bytes);
        ok = ok && write(fd[1], state_hashes.data(), bytes) == ssize_t(bytes);
        _exit(ok ? 0 : 1);
    }
    close(fd[1]);
    return {pid, fd[0]};
}

// What the child saw.
run finish_child(const child& c)
{
    run r;
    if (c.pid < 0)
        return r;
    int header[3] = {-1, 0, 0};
    bool ok = read(c.fd, header, sizeof header) == ssize_t(sizeof header) && header[2] >= 0;
    for (std::vector<uint64_t>* into : {&r.hashes, &r.states}) {
        if (!ok)
            break;
        into->resize(size_t(header[2]));
        const size_t want = into->size() * sizeof(uint64_t);
        size_t got = 0;
        while (got < want) {
            const ssize_t n = read(c.fd, reinterpret_cast<char*>(into->data()) + got, want - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        ok = got == want;
    }
    close(c.fd);
    int status = 0;
    ok = waitpid(c.pid, &status, 0) == c.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    r.ok = ok && header[0] == 0;
    r.restarts = header[1];
    return r;
}

uint64_t run_hash(const std::vector<uint64_t>& hashes)
{
    uint64_t h = fnv_offset;
    for (uint64_t f : hashes) {
        h = fnv_add(h, uint32_t(f));
        h = fnv_add(h, uint32_t(f >> 32));
    }
    return h;
}

}  // namespace

TEST(Determinism, TheSameScriptDrawsTheSameFramesInTwoFreshRuns)
{
    testkit::enter_scratch_dir(false);
    pngkit::png_spec sheet = {96, 128, pngkit::PALETTE, 8, true, false, 1u << 20, fixture_art};
    ASSERT_TRUE(pngkit::write_file("sample.png", pngkit::encode(sheet)));
    setenv("SDL_VIDEODRIVER", "dummy", 1);

    // Side by side: neither child shares anything with the other.
    const child a = start_child();
    const child b = start_child();
    const run first = finish_child(a);
    const run second = finish_child(b);
    ASSERT_TRUE(first.ok && second.ok) << "a run did not end normally";
    ASSERT_EQ(first.hashes.size(), size_t(script_frames));
    ASSERT_EQ(second.hashes.size(), size_t(script_frames));
    for (int f = 0; f < script_frames; f++) {
        ASSERT_EQ(first.states[f], second.states[f]) << "the runs' game states part at frame " << f + 1;
        ASSERT_EQ(first.hashes[f], second.hashes[f]) << "the runs' pictures part at frame " << f + 1;
    }
    EXPECT_GE(first.restarts, 2) << "the script should see waves end and start again (a restart is seen by "
                                 << "its wait of timing.restart_pause_ms " << facts::timing::restart_pause_ms << ")";

    const uint64_t state = run_hash(first.states);
    const uint64_t h = run_hash(first.hashes);
    std::printf("state hash 0x%016llxull, run hash 0x%016llxull over %d frames, %d wave restarts\n",
                static_cast<unsigned long long>(state), static_cast<unsigned long long>(h), script_frames,
                first.restarts);
    const char* record = "; if the change was meant, record the printed values as golden_state_hash and "
                         "golden_run_hash in tests/unit/test_determinism.cpp (CONTRIBUTING.md: Recording the determinism values)";
    if (state != golden_state_hash) {
        ADD_FAILURE() << "the game's state over the script differs from the recorded run (state hash 0x" << std::hex
                      << state << ", recorded 0x" << golden_state_hash << "): the rules changed, not the runtime; "
                      << "the other tests that fail with it name the rule" << record;
    } else {
        EXPECT_EQ(h, golden_run_hash) << "the same game state was drawn as other pixels: this runtime (or the "
                                      << "drawing of the sheet, or where a thing is drawn from where it stands, "
                                      << "as ship.explosion_offset) draws other frames than the one that set the value"
                                      << record;
    }
}

TEST(Determinism, TheFixtureSheetIsKeyedNotBlended)
{
    // The golden hash means "no blending anywhere": keep the fixture what it claims to be.
    testkit::enter_scratch_dir(false);
    pngkit::png_spec sheet = {96, 128, pngkit::PALETTE, 8, true, false, 1u << 20, fixture_art};
    ASSERT_TRUE(pngkit::write_file("sample.png", pngkit::encode(sheet)));
    ASSERT_TRUE(testkit::start_dummy_video());
    sheet_load();
    ASSERT_NE(sprite_sheet, nullptr);
    EXPECT_EQ(sprite_sheet->format->BitsPerPixel, 8);
    EXPECT_TRUE(sprite_sheet->flags & SDL_SRCCOLORKEY);
    EXPECT_FALSE(sprite_sheet->flags & SDL_SRCALPHA);
    video_quit();
}
