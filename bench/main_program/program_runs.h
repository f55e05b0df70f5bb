#pragma once
// What the whole-program benchmarks share: starting a program from a temporary program folder,
// waiting for a mark its page leaves, the process tree it grew and the figures /proc keeps.
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/process_tree.h"

namespace bench {

std::string ReadFile(const std::string& path);

// Wall-clock milliseconds, as a page's Date.now() gives them.
int64_t NowMs();

// Starts `command` in `folder` (empty: this one) in a process group of its own, standard output
// into `output`, with `environment` (null: this process's). -1 when it cannot be started.
pid_t Start(const std::vector<std::string>& command, const std::string& folder,
            const std::string& output, const std::vector<std::string>* environment = nullptr);

// The number written after `marker` in `file`, waited for up to `timeoutMs`.
std::optional<int64_t> WaitForMarker(const std::string& file, const std::string& marker,
                                     int64_t timeoutMs);

using proc_tree::ProcessTree;

// Kilobytes of a "Name:  N kB" line of a /proc file.
long Field(const std::string& path, const std::string& name);

// Under `perf stat -D -1 --control fifo:CTL,ACK`, with ORV_BENCH_PERF_CONTROL=CTL,ACK in the
// environment, turns the counters on or off, so that they count only the program's runs (not the
// making of their files). Nothing without that variable.
void CountWithPerf(bool on);

// Ends the program started as `pid` and every helper process of its group.
void Stop(pid_t pid);

// The engine log of the program started today: logs/cef_<year-month-day>.log.
std::string EngineLogName();

// A temporary copy of the built program folder with an empty logs folder.
std::filesystem::path MakeProgramFolder(const std::string& name);

// Packs `site` into `store` with the program's package key, handed over in a file.
bool Pack(const std::filesystem::path& site, const std::filesystem::path& store);

// A program folder (MakeProgramFolder) whose site/ holds `page` as page.html, and whatever
// `addFiles` puts there, packed into packages/<store>. Nothing, with the reason on stderr, when
// a file cannot be made or the site cannot be packed.
struct PackedSite {
  std::filesystem::path folder;
  std::filesystem::path site;
  std::string engineLog;  // logs/<EngineLogName()>
};
std::optional<PackedSite> MakePackedSite(
    const std::string& name, const std::string& page, const std::string& store,
    const std::function<bool(const std::filesystem::path& site)>& addFiles = {});

// shell.ini of the program folder: the start URL and a plain window.
void WriteSettings(const std::filesystem::path& folder, const std::string& url);

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? T{} : values[values.size() / 2];
}

}  // namespace bench
