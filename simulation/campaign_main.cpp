/*
 * Runs a campaign of simulated updates and exits 0 only when no run broke a rule. Each seed,
 * either the one replayed with --seed or a consecutive range from a given or random base, becomes
 * a fault schedule. RunOne runs that schedule in a fresh folder and passes the resulting record to
 * JudgeScheduledUpdate. Any violation is printed with its seed and the schedule's description, so
 * the run can be replayed with --seed. At the end, outcome names are tallied in a sorted map and
 * printed with their counts and the run rate.
 */
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "platform/private_folder.h"
#include "simulation/campaign_oracle.h"
#include "simulation/fault_schedule.h"
#include "simulation/simulated_update_run.h"
#include "uecp/string_manager.h"

namespace {

struct Options {
    uint64_t schedules = 0;
    uint64_t seed = 0;
    bool oneSeed = false;
    uint64_t baseSeed = 0;
    bool baseSeedGiven = false;
    std::string logPath;
};

// Runs one schedule in a folder of its own inside `root`, which goes with it.
CampaignVerdict RunOne(uint64_t seed, const std::string& root, const std::string& logPath) {
    const FaultSchedule schedule = DrawFaultSchedule(seed);
    const std::filesystem::path folder = std::filesystem::path(root) / "run";
    std::error_code ignored;
    // Clearing the folder before the run, and again after it, means each schedule starts with no
    // files left over from an earlier one.
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directory(folder, ignored);
    const SimulatedUpdateRecord record = RunScheduledUpdate(schedule, folder.string() + "/");
    if (!logPath.empty()) {
        // The run's folder is a new temporary one each time; written as a
        // name of its own, the rest of a replayed log is byte for byte the
        // same.
        std::string log = record.log;
        const std::string runFolder = folder.string() + "/";
        // Every occurrence is replaced, so "/tmp/x/run/fw.bin" becomes "RUN/fw.bin" wherever it
        // appears.
        for (size_t at = log.find(runFolder); at != std::string::npos; at = log.find(runFolder)) {
            log.replace(at, runFolder.size(), "RUN/");
        }
        // The file is truncated on each run, so a campaign of many schedules leaves only the last
        // run's log.
        std::ofstream(logPath, std::ios::binary | std::ios::trunc) << log;
    }
    // The folder is gone before judging, so the verdict rests on the record alone.
    std::filesystem::remove_all(folder, ignored);
    CampaignVerdict verdict = JudgeScheduledUpdate(schedule, record);
    for (const std::string& violation : verdict.violations) {
        std::printf("violation: seed %llu (%s): %s\n", static_cast<unsigned long long>(seed),
                    schedule.description.c_str(), violation.c_str());
    }
    return verdict;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{
        "tarvik-sim-campaign: whole updates under seeded fault schedules, on the "
        "simulated clock, each checked against what must hold whatever the faults"};
    app.add_option("--schedules", options.schedules, "How many schedules to run")
        ->check(CLI::PositiveNumber);
    app.add_option("--seed", options.seed, "Replay the one schedule of this seed");
    app.add_option("--base-seed", options.baseSeed,
                   "The first schedule's seed (the others follow it); random when not given");
    app.add_option("--log", options.logPath, "Write the update log of the (last) run to FILE")
        ->option_text("FILE");
    try {
        app.parse(argc, argv);
        options.oneSeed = app.count("--seed") > 0;
        options.baseSeedGiven = app.count("--base-seed") > 0;
        // --seed alone is enough, and --schedules is then ignored. With neither option, schedules
        // keeps its default of 0 and the run is refused.
        if (!options.oneSeed && options.schedules == 0) {
            throw CLI::RequiredError("--schedules or --seed");
        }
    } catch (const CLI::ParseError& e) {
        // --help ends with status 0; any other parse error ends with 64.
        return app.exit(e) == 0 ? 0 : 64;
    }

    StringManager::Instance().LoadFromResource();
    PrivateFolder root;
    if (root.Make("tarvik-campaign") != 0) {
        std::fprintf(stderr, "tarvik-sim-campaign: cannot make a temporary folder\n");
        return 1;
    }
    uint64_t first = options.seed;
    uint64_t count = 1;
    if (!options.oneSeed) {
        // std::random_device yields an unsigned int, so a random base fits 32 bits. It is printed
        // so the same campaign can be repeated with --base-seed.
        first = options.baseSeedGiven ? options.baseSeed : std::random_device{}();
        count = options.schedules;
        std::printf("base seed %llu\n", static_cast<unsigned long long>(first));
    }
    // Flushing here and after each run lets piped output show progress and the base seed even if a
    // run never returns.
    std::fflush(stdout);

    std::map<std::string, uint64_t> outcomes;
    uint64_t violations = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < count; ++i) {
        // Seeds run consecutively: base 100 with --schedules 3 runs seeds 100, 101 and 102.
        const CampaignVerdict verdict = RunOne(first + i, root.Path(), options.logPath);
        ++outcomes[verdict.outcome];
        // This counts runs with at least one violation, not the number of violations.
        violations += verdict.violations.empty() ? 0 : 1;
        std::fflush(stdout);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& [outcome, times] : outcomes) {
        std::printf("%-28s %llu\n", outcome.c_str(), static_cast<unsigned long long>(times));
    }
    std::printf("%llu schedules, %llu violations, %.1f per second\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(violations),
                seconds > 0 ? static_cast<double>(count) / seconds : 0.0);
    return violations == 0 ? 0 : 1;
}
