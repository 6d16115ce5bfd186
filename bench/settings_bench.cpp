// Times persist_settings with 50 profiles and read_settings of the file it
// wrote (fsync included: that is what a save costs), and prints medians.
//
//   settings_bench [ITERATIONS]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/headless_shell.h"
#include "settings/settings_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 200 rounds.
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
  // Adding the process id gives concurrent runs separate folders.
  const auto root = std::filesystem::temp_directory_path() / ("meterlo-settings-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  ::setenv("USERPROFILE", root.c_str(), 1);
  meterlo::app::HeadlessShell shell([](std::string_view, std::string_view) {});

  meterlo::settings::Settings settings = meterlo::settings::Settings::defaults();
  // The kind cycles through i % 4. Each id joins the kind's name with "17000000000" and 10 + i, so
  // i = 0 ends in "1700000000010" and every id is distinct.
  for (int i = 0; i < 50; ++i) {
    const auto kind = static_cast<tessun::ProviderKind>(i % 4);
    settings.provider_profiles.push_back(
        {std::string(tessun::json_name(kind)) + "-17000000000" + std::to_string(10 + i), kind, "Profile " + std::to_string(i)});
  }
  std::vector<double> persist, read;
  for (int i = 0; i < iterations; ++i) {
    const auto t0 = Clock::now();
    // Each round saves the same settings and then reads back the file just written.
    auto saved = meterlo::settings::persist_settings(shell, settings);
    const auto t1 = Clock::now();
    auto loaded = meterlo::settings::read_settings(shell);
    const auto t2 = Clock::now();
    if (!saved || !loaded) {
      // Reports whichever call failed, or the save's error when both did.
      std::fprintf(stderr, "failed: %s\n", saved ? loaded.error().c_str() : saved.error().c_str());
      return 1;
    }
    persist.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    read.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  std::filesystem::remove_all(root);
  std::printf("iterations: %d, profiles: 50\n", iterations);
  std::printf("persist_settings median: %.1f us\n", median(persist));
  std::printf("read_settings median:    %.1f us\n", median(read));
  return 0;
}
