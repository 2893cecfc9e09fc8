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

// The console report, plus a summary of medians once every run is in.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || run_skipped(r))
                continue;
            auto it = r.counters.find("median_us");
            if (it != r.counters.end())
                median_us[r.run_name.function_name] = it->second.value;
            it = r.counters.find("x_fill_flip");
            if (it != r.counters.end())
                paired_ratio[r.run_name.function_name] = it->second.value;
        }
    }

    void Finalize() override
    {
        std::FILE* out = stdout;
        std::fflush(out);
        auto get = [&](const std::string& name) {
            auto it = median_us.find(name);
            return it == median_us.end() ? 0.0 : it->second;
        };
        double base = get("fill_flip");
        std::fprintf(out, "\nSummary (medians per frame; fill_flip = %.1f us; /paired: against a\n"
                          "fill + flip timed just before each frame of the same run)\n", base);
        std::fprintf(out, "%-22s %10s %10s %12s %12s\n", "frame", "median_us", "of_17ms",
                     "/fill_flip", "/paired");
        for (const char* st : {"frame_waiting", "frame_move", "frame_busy"}) {
            for (int v = 0; v < SHEET_COUNT; v++) {
                std::string name = std::string(st) + "/" + bench_sheet_name(sheet_variant(v));
                double m = get(name);
                if (m == 0.0)
                    continue;
                auto paired = paired_ratio.find(name);
                std::fprintf(out, "%-22s %10.1f %9.2f%% %12.3f %12.3f\n", name.c_str(), m,
                             m * 1e3 * 100.0 / double(frame_period_ns), base > 0 ? m / base : 0.0,
                             paired == paired_ratio.end() ? 0.0 : paired->second);
            }
        }
        std::fprintf(out, "\n%-22s %12s\n", "rgba / palette", "ratio");
        for (const char* st : {"frame_waiting", "frame_move", "frame_busy", "wave_reset"}) {
            double rgba = get(std::string(st) + "/rgba");
            double pal = get(std::string(st) + "/palette");
            if (rgba > 0 && pal > 0)
                std::fprintf(out, "%-22s %12.2f\n", st, rgba / pal);
        }
        const SDL_version* linked = SDL_Linked_Version();
        std::fprintf(out, "\nSDL runtime %d.%d.%d, video driver dummy\n", linked->major,
                     linked->minor, linked->patch);
    }

private:
    std::map<std::string, double> median_us;
    std::map<std::string, double> paired_ratio;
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
