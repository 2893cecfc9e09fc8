// Runs every benchmark on SDL's dummy video driver and ends with the ratios that
// matter: what a frame costs beyond SDL's own fill and flip, what it costs against
// the 17 ms period, and what the sheet's pixel format does to it.
//
//   bench_frame [Google Benchmark flags] [sheet.png]
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "benchkit.h"
#include "main.h"

namespace {

// Whether a run was skipped (SkipWithError) and so measured nothing. Google Benchmark
// 1.8 replaced Run::error_occurred (1.7, Debian 12) with Run::skipped (1.9, Debian 13),
// an enum whose NotSkipped is 0; no member serves both, so ask which one there is.
template <class R>
bool run_skipped(const R& r)
{
    if constexpr (requires { r.skipped; })
        return bool(r.skipped);
    else
        return r.error_occurred;
}

// The goals the summary judges its figures by (docs/performance.md, Goals), for the
// committed sheet: the frame's share of the period, and its cost against SDL's own
// fill and flip timed beside it in the same run.
constexpr double goal_period_pct = 2.0;
constexpr double goal_paired_ratio = 1.1;
// Known to be missed with the SDL calls the game must make: SDL's keyed blitter
// copying the 54 cells costs about a fifth of the bare fill (docs/performance.md).
constexpr const char* paired_known_missed = "known missed: SDL's blits of the cells";

const char* verdict(double figure, double goal)
{
    return figure <= goal ? "met" : "MISSED";
}

// The console report, plus a summary of medians once every run is in. A figure whose
// run was skipped or filtered out prints as n/a, never as 0.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || run_skipped(r))
                continue;
            for (const auto& [name, counter] : r.counters)
                counters[r.run_name.function_name][name] = counter.value;
        }
    }

    void Finalize() override
    {
        std::FILE* out = stdout;
        std::fflush(out);
        double base = 0;
        bool have_base = get("fill_flip", "median_us", base);
        std::fprintf(out,
                     "\nSummary (medians per frame; fill_flip = %s; /paired: against a fill + flip\n"
                     "timed just before each frame of the same run; goals, for the committed sheet\n"
                     "(ours): of_17ms at most %.2f %%, /paired at most %.3f)\n",
                     have_base ? (fixed(base, 1) + " us").c_str() : "n/a (its benchmark did not run)",
                     goal_period_pct, goal_paired_ratio);
        std::fprintf(out, "%-22s %10s %10s %7s %12s %12s  %s\n", "frame", "median_us", "of_17ms",
                     "goal", "/fill_flip", "/paired", "goal");
        int rows = 0;
        for (const char* st : {"frame_waiting", "frame_move", "frame_busy"}) {
            for (int v = 0; v < SHEET_COUNT; v++) {
                std::string name = std::string(st) + "/" + bench_sheet_name(sheet_variant(v));
                double m = 0, paired = 0;
                if (!get(name, "median_us", m))
                    continue;
                bool have_paired = get(name, "x_fill_flip", paired);
                double pct = m * 1e3 * 100.0 / double(frame_period_ns);
                bool judged = v == SHEET_OURS;
                std::string paired_goal = "-";
                if (judged && have_paired) {
                    paired_goal = verdict(paired, goal_paired_ratio);
                    if (paired > goal_paired_ratio)
                        paired_goal += std::string(" (") + paired_known_missed + ")";
                } else if (judged) {
                    paired_goal = "n/a";
                }
                std::fprintf(out, "%-22s %10.1f %9.2f%% %7s %12s %12s  %s\n", name.c_str(), m, pct,
                             judged ? verdict(pct, goal_period_pct) : "-",
                             have_base && base > 0 ? fixed(m / base, 3).c_str() : "n/a",
                             have_paired ? fixed(paired, 3).c_str() : "n/a", paired_goal.c_str());
                rows++;
            }
        }
        if (rows == 0)
            std::fprintf(out, "(no frame benchmark ran)\n");
        std::fprintf(out, "\n%-22s %12s  (no goal: what the sheet's pixel format costs)\n",
                     "rgba / palette", "ratio");
        for (const char* st : {"frame_waiting", "frame_move", "frame_busy", "wave_reset"}) {
            double rgba = 0, pal = 0;
            bool both = get(std::string(st) + "/rgba", "median_us", rgba) &&
                        get(std::string(st) + "/palette", "median_us", pal) && pal > 0;
            std::fprintf(out, "%-22s %12s\n", st,
                         both ? fixed(rgba / pal, 2).c_str() : "n/a (not run)");
        }
        print_memory(out);
        const SDL_version* linked = SDL_Linked_Version();
        std::fprintf(out, "\nSDL runtime %d.%d.%d, video driver dummy\n", linked->major,
                     linked->minor, linked->patch);
    }

private:
    bool get(const std::string& run, const char* counter, double& value) const
    {
        auto r = counters.find(run);
        if (r == counters.end())
            return false;
        auto c = r->second.find(counter);
        if (c == r->second.end())
            return false;
        value = c->second;
        return true;
    }

    static std::string fixed(double v, int digits)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.*f", digits, v);
        return text;
    }

    // The long-session goal: as much resident memory after the last wave as after the
    // first restart.
    void print_memory(std::FILE* out) const
    {
        std::fprintf(out, "\n%-22s %12s %12s  %s\n", "waves_10000", "rss first", "rss last",
                     "goal: no growth");
        for (int v = 0; v < SHEET_COUNT; v++) {
            std::string name = std::string("waves_10000/") + bench_sheet_name(sheet_variant(v));
            double first = 0, last = 0;
            if (!get(name, "rss_kB_1", first) || !get(name, "rss_kB_10k", last)) {
                std::fprintf(out, "%-22s %12s %12s  %s\n", name.c_str(), "n/a", "n/a",
                             "n/a (not run)");
                continue;
            }
            std::fprintf(out, "%-22s %9.0f kB %9.0f kB  %s\n", name.c_str(), first, last,
                         last <= first ? "met" : "MISSED");
        }
    }

    std::map<std::string, std::map<std::string, double>> counters;
};

}  // namespace

int main(int argc, char* argv[])
{
    benchmark::Initialize(&argc, argv);
    std::string sheet = argc > 1 ? argv[1] : KROMBLAX_SHEET;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!bench_sheets_prepare(sheet)) {
        std::fprintf(stderr, "cannot read the sheet %s\n", sheet.c_str());
        return 1;
    }
    if (!video_init()) {
        std::fprintf(stderr, "cannot open the dummy video surface\n");
        bench_sheets_remove();
        return 1;
    }
    bench_register_frames();
    bench_register_waves();
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    video_quit();
    bench_sheets_remove();
    benchmark::Shutdown();
    return 0;
}
