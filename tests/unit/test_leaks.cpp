// Ten thousand wave resets, each loading the sprite sheet again, must not pile up memory.
// In the sanitizer build LeakSanitizer checks at exit that nothing of ours is lost; in a
// normal build the resident set is compared between the first and the last reset.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdint>
#include <cstdio>
#include <fstream>

#include "draw.h"
#include "main.h"
#include "testkit.h"

namespace {

constexpr int reset_count = 10'000;
// Allocator slack, not a leak: a sheet lost per reset would cost thousands of pages.
constexpr long rss_tolerance_pages = 16;

long resident_pages()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident;
}

}  // namespace

TEST(Leaks, TenThousandWaveResetsKeepOnlyTheNewestSheet)
{
    testkit::enter_scratch_dir(true);
    ASSERT_TRUE(testkit::start_dummy_video());
    wave_reset();
    ASSERT_NE(sprite_sheet, nullptr);
    const long after_first = resident_pages();
    for (int i = 2; i <= reset_count; i++)
        wave_reset();
    ASSERT_NE(sprite_sheet, nullptr);
    const long after_last = resident_pages();
    std::printf("resident after reset 1: %ld pages, after reset %d: %ld pages (%ld bytes a page)\n",
                after_first, reset_count, after_last, sysconf(_SC_PAGESIZE));
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine, so only a plain build can tell.
    EXPECT_LE(after_last - after_first, rss_tolerance_pages);
#endif
    video_quit();
    EXPECT_EQ(sprite_sheet, nullptr);
    EXPECT_EQ(screen, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
namespace {

// A pointer LeakSanitizer cannot recognise while it is hidden.
constexpr uintptr_t hide_mask = 0x5a5a5a5a5a5a5a5aull;
uintptr_t hidden_sheet = 0;

__attribute__((noinline)) void drop_a_sheet()
{
    hidden_sheet = reinterpret_cast<uintptr_t>(IMG_Load("sample.png")) ^ hide_mask;
}

}  // namespace
#endif

TEST(Leaks, TheSuppressionsHideOnlyTheSystemLibrariesLeaks)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the sanitizer build";
#else
    // After SDL is shut down, what is left is what the libraries keep (suppressed) and
    // nothing of ours; a sheet we drop must still be reported, on either runtime.
    testkit::enter_scratch_dir(true);
    ASSERT_TRUE(testkit::start_dummy_video());
    wave_reset();
    drop_a_sheet();
    ASSERT_NE(hidden_sheet ^ hide_mask, 0u);
    EXPECT_NE(__lsan_do_recoverable_leak_check(), 0) << "a dropped sheet went unseen";
    SDL_FreeSurface(reinterpret_cast<SDL_Surface*>(hidden_sheet ^ hide_mask));
    video_quit();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leaks left after SDL_Quit";
#endif
}
