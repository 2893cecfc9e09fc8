// A display that gives no surface: the game must report failure, not crash.
#include <gtest/gtest.h>

#include <SDL.h>

#include <unistd.h>

#include "main.h"
#include "testkit.h"

namespace {
int quits = 0;
}

// Under the linker's --wrap option, calls to SDL_SetVideoMode land here, so each request for a
// surface fails.
extern "C" SDL_Surface* __wrap_SDL_SetVideoMode(int, int, int, Uint32)
{
    return nullptr;
}

extern "C" void __real_SDL_Quit();
extern "C" void __wrap_SDL_Quit()
{
    // Counted before forwarding, so SDL still really shuts down.
    quits++;
    __real_SDL_Quit();
}

TEST(NoDisplaySurface, StartUpFailsWithTheMessageAndStatusOneAfterShuttingSdlDown)
{
    // This must precede game_main, because SDL reads the driver name when video starts.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    testing::internal::CaptureStdout();
    int status = game_main(0, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "\x8f\x89\x8a\xfa\x89\xbb\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd");
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(testkit::delays().empty()) << "no frame may run without a surface";
}
