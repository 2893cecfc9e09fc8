// Which SDL 1.2 is really running. The test script runs the suite on classic SDL 1.2 and
// again on sdl12-compat through LD_LIBRARY_PATH, and names the version it meant in
// KROMBLAX_EXPECT_SDL; a pass that silently ran on the other library fails here.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "main.h"
#include "testkit.h"

namespace {

std::string version_text(const SDL_version* v)
{
    return std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
}

// The first mapped file of this process whose name contains what.
std::string mapped(const std::string& what)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(what, slash) != std::string::npos)
            return line.substr(slash);
    }
    return {};
}

}  // namespace

TEST(Runtime, TheLinkedSdlIsTheOneThisPassAskedFor)
{
    ASSERT_TRUE(testkit::start_dummy_video());
    const std::string linked = version_text(SDL_Linked_Version());
    const std::string image = version_text(IMG_Linked_Version());
    const std::string lib = mapped("libSDL-1.2.so");
    const std::string sdl2 = mapped("libSDL2-2.0.so");
    std::printf("SDL %s from %s%s; SDL_image %s\n", linked.c_str(), lib.c_str(),
                sdl2.empty() ? "" : (" over " + sdl2).c_str(), image.c_str());

    EXPECT_EQ(SDL_Linked_Version()->major, 1);
    EXPECT_EQ(SDL_Linked_Version()->minor, 2);
    EXPECT_FALSE(lib.empty()) << "no libSDL-1.2 mapped into the process";
    // sdl12-compat numbers its releases from 1.2.50 and runs on SDL2; classic never loads it.
    if (SDL_Linked_Version()->patch >= 50) {
        EXPECT_FALSE(sdl2.empty()) << "sdl12-compat without SDL2 underneath";
    } else {
        EXPECT_TRUE(sdl2.empty()) << "classic SDL with SDL2 loaded as well";
    }

    if (const char* want = std::getenv("KROMBLAX_EXPECT_SDL"); want && *want) {
        EXPECT_EQ(linked, want) << "this pass meant to run on SDL " << want;
    }
    video_quit();
}
