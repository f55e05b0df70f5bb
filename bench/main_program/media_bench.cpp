// Videos played by the main program from a keyed package store through "orva" against the same
// videos as a file: page, in one run: 10 s and 60 s of 640x360 VP8, made here with GStreamer's
// test source and VP8 encoder (gst-launch-1.0). Each run lasts from just before the program
// starts to the video's "ended" event; the processor time (user and system) is summed over ALL
// of the program's processes (window, web, network), taken just before the program is ended. The
// memory growth while playing is the proportional set summed over those processes in the second
// half of the play (the median of samples every 250 ms) less the same sum when it started playing.
// Needs a display (run under xvfb-run). Targets, store against file:: start and seek within 1.10 x,
// processor time within 1.05 x, memory growth within 1.10 x + 8 MB. Then a 256 MiB store audio file
// is played and sought: each seek within 200 ms, memory growth over all processes under 32 MiB.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_runs.h"
#include "scheme/wav_bytes.h"

namespace {

namespace fs = std::filesystem;
using bench::Median;

constexpr char kEnded[] = "BENCH-ENDED ";

// `seconds` of 640x360 VP8 noise at 4 Mbit/s, about 0.8 MB a second: as many store chunks.
bool MakeVideo(const fs::path& file, int seconds) {
  const std::string frames = "num-buffers=" + std::to_string(seconds * 30);
  const pid_t pid = bench::Start(
      {"/usr/bin/gst-launch-1.0", "-q", "videotestsrc", frames, "pattern=snow", "!",
       "video/x-raw,width=640,height=360,framerate=30/1", "!", "vp8enc", "deadline=1",
       "target-bitrate=4000000", "!", "webmmux", "!", "filesink", "location=" + file.string()},
      file.parent_path().string(), "/dev/null");
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::file_size(file) > (1u << 20);
}

// Start is src to the first "playing"; a second later the video seeks to 8 s, and the seek is
// timed to its "seeked". Both are logged in microseconds.
constexpr char kPage[] = R"(<html><body><video id="v" muted></video><script>
const v = document.getElementById('v');
const micros = (since) => Math.round((performance.now() - since) * 1000);
const t0 = performance.now();
let seekAt = 0;
v.addEventListener('playing', () => {
  console.log('BENCH-START ' + micros(t0));
  setTimeout(() => { seekAt = performance.now(); v.currentTime = 8; }, 1000);
}, {once: true});
v.addEventListener('seeked', () => console.log('BENCH-SEEK ' + micros(seekAt)), {once: true});
v.addEventListener('ended', () => console.log('BENCH-ENDED ' + Date.now()));
v.addEventListener('error', () => console.log('BENCH-ENDED -' + (v.error ? v.error.code : 0)));
v.src = 'CLIP';
v.play();
</script></body></html>)";

struct Figures {
  double cpuSeconds = 0;
  double peakKb = 0;  // each process's peak resident set, summed
  double pssKb = 0;
  double pssGrowthKb = 0;  // from "playing" to the end
  double startMs = 0;      // of the page, not of a process
  double seekMs = 0;
  double minorFaults = 0;  // pages the process touched for the first time, or again
};

struct Sample {
  bool ended = false;
  Figures all;
  std::map<std::string, Figures> byProcess;  // by the process's name
  int processes = 0;
};

// Field `number` (as proc(5) counts them, from 3: state) of /proc/PID/stat.
unsigned long long StatField(int pid, int number) {
  const std::string stat = bench::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 3; i < number; ++i) fields >> skip;
  unsigned long long value = 0;
  fields >> value;
  return value;
}

// User plus system time of one process, all its threads, in seconds.
double CpuSeconds(int pid) {
  return static_cast<double>(StatField(pid, 14) + StatField(pid, 15)) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Pss(int pid) {
  return static_cast<double>(bench::Field("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss"));
}

Sample PlayOnce(const fs::path& folder, const std::string& engineLog, int seconds) {
  Sample sample;
  fs::remove(engineLog);
  bench::CountWithPerf(true);
  const pid_t pid = bench::Start({(folder / "Marovane").string()}, folder.string(), "/dev/null");
  if (pid <= 0) {
    bench::CountWithPerf(false);
    return sample;
  }
  // The proportional sets when the video started playing, by process.
  std::map<int, double> atStart;
  if (bench::WaitForMarker(engineLog, "BENCH-START ", 45'000)) {
    for (int p : bench::ProcessTree(pid)) atStart[p] = Pss(p);
  }
  // The proportional sets while it plays, every 250 ms, by process: the growth is the median of
  // the second half's samples less the set at "playing", which one collection or decoder pool
  // more or less at the very end does not sway.
  std::map<int, std::vector<double>> during;
  const int64_t deadline = bench::NowMs() + 45'000 + int64_t{seconds} * 1000;
  while (bench::NowMs() < deadline &&
         bench::ReadFile(engineLog).find(kEnded) == std::string::npos) {
    for (int p : bench::ProcessTree(pid)) during[p].push_back(Pss(p));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // A media error ends the run as well, with its code negated.
  const std::optional<int64_t> ended = bench::WaitForMarker(engineLog, kEnded, 1000);
  sample.ended = ended && *ended > 0;
  if (sample.ended) {
    // Both were logged before the end.
    const std::optional<int64_t> start = bench::WaitForMarker(engineLog, "BENCH-START ", 1000);
    const std::optional<int64_t> seek = bench::WaitForMarker(engineLog, "BENCH-SEEK ", 1000);
    sample.ended = start && seek;
    sample.all.startMs = static_cast<double>(start.value_or(0)) / 1000;
    sample.all.seekMs = static_cast<double>(seek.value_or(0)) / 1000;
  }
  for (int p : bench::ProcessTree(pid)) {
    const std::string base = "/proc/" + std::to_string(p);
    std::string name = bench::ReadFile(base + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    Figures own{CpuSeconds(p), static_cast<double>(bench::Field(base + "/status", "VmHWM")),
                Pss(p)};
    own.minorFaults = static_cast<double>(StatField(p, 10));
    // A process started after "playing" grew from nothing.
    std::vector<double> late = during[p];
    late.erase(late.begin(), late.begin() + static_cast<std::ptrdiff_t>(late.size() / 2));
    own.pssGrowthKb =
        (late.empty() ? own.pssKb : Median(late)) - (atStart.count(p) > 0 ? atStart[p] : 0);
    for (Figures* sum : {&sample.all, &sample.byProcess[name]}) {
      sum->cpuSeconds += own.cpuSeconds;
      sum->minorFaults += own.minorFaults;
      sum->peakKb += own.peakKb;
      sum->pssKb += own.pssKb;
      sum->pssGrowthKb += own.pssGrowthKb;
    }
    ++sample.processes;
  }
  bench::Stop(pid);
  bench::CountWithPerf(false);
  return sample;
}

double MedianOf(const std::vector<Sample>& samples, const std::string& process,
                double Figures::*field) {
  std::vector<double> values;
  for (const Sample& s : samples) {
    const auto found = s.byProcess.find(process);
    values.push_back(process.empty()              ? s.all.*field
                     : found != s.byProcess.end() ? found->second.*field
                                                  : 0);
  }
  return Median(values);
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// The sum over all processes against its target (a ratio, or for memory growth a ratio plus a
// margin in kB), then each process's share.
void Report(const char* what, const std::vector<Sample>& store, const std::vector<Sample>& file,
            double Figures::*field, double ratio, double marginKb = 0) {
  const double s = MedianOf(store, "", field);
  const double f = MedianOf(file, "", field);
  if (marginKb == 0) {
    std::printf("%-34s orva %10.2f  file: %10.2f  ratio %.2f (target <= %.2f) %s\n", what, s, f,
                s / f, ratio, Verdict(s <= f * ratio));
  } else {
    const double allowed = std::max(f, 0.0) * ratio + marginKb;
    std::printf("%-34s orva %10.0f  file: %10.0f  (target orva <= %.2f x file: + %.0f = %.0f) %s\n",
                what, s, f, ratio, marginKb, allowed, Verdict(s <= allowed));
  }
  if (field == &Figures::startMs || field == &Figures::seekMs) return;
  for (const auto& [process, figures] : store.front().byProcess) {
    std::printf("  %-32s orva %10.2f  file: %10.2f\n", process.c_str(),
                MedianOf(store, process, field), MedianOf(file, process, field));
  }
}

// A 256 MiB store audio file played, then sought to four places; each seek's time to "seeked".
// The web process goes on growing for a moment after its page's first line (about 30 MiB: its
// compositor's first frame, the software GL library and its buffers), so the play waits a second
// after the first frame: what grows after "BENCH-LONG-READY" is the play's.
constexpr char kLongPage[] = R"(<html><body><script>
console.log('BENCH-LONG-LOADED 1');
addEventListener('load', () => requestAnimationFrame(() => setTimeout(() => {
  console.log('BENCH-LONG-READY 1');
  setTimeout(async () => {
    try {
      const a = document.createElement('audio');
      a.muted = true;
      a.src = 'long.wav';
      document.body.appendChild(a);
      await new Promise((done, fail) => { a.onloadedmetadata = done; a.onerror = () => fail(new Error('media')); });
      await a.play();
      await new Promise((r) => setTimeout(r, 3000));
      const seeks = [];
      for (const to of [a.duration - 2, a.duration / 2, 5, a.duration - 1]) {
        const t = performance.now();
        const seeked = new Promise((done) => a.addEventListener('seeked', done, {once: true}));
        a.currentTime = to;
        await seeked;
        seeks.push(Math.round(performance.now() - t));
      }
      await new Promise((r) => setTimeout(r, 2000));
      console.log('BENCH-LONG ' + JSON.stringify({duration: Math.round(a.duration), seeks}));
    } catch (e) { console.log('BENCH-LONG failed: ' + e); }
  }, 1000);
}, 1000)));
</script></body></html>)";

// Resident kB of each process of the tree, by name.
std::map<std::string, long> TreeResidentKb(pid_t pid) {
  std::map<std::string, long> byName;
  for (int p : bench::ProcessTree(pid)) {
    std::string name = bench::ReadFile("/proc/" + std::to_string(p) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    byName[name] += bench::Field("/proc/" + std::to_string(p) + "/status", "VmRSS");
  }
  return byName;
}

long Sum(const std::map<std::string, long>& byName) {
  long sum = 0;
  for (const auto& entry : byName) sum += entry.second;
  return sum;
}

// The rest of the engine log's line after `marker`; empty when it is not there (yet).
std::string LineAfter(const std::string& file, const std::string& marker) {
  const std::string text = bench::ReadFile(file);
  const size_t at = text.find(marker);
  if (at == std::string::npos) return {};
  const size_t from = at + marker.size();
  return text.substr(from, text.find('\n', from) - from);
}

// The resident memory of the program's processes, by name, when its page loaded, when it was
// ready to play (the web process settled), and at the highest sum from then to the end of the
// seeks, sampled every 50 ms.
struct LongAudioMemory {
  std::map<std::string, long> loaded, before, peak;
};

// Plays the long audio with `url` as the start page. The page's result line; empty when the page
// did not load or report.
std::string PlayLongAudio(const fs::path& folder, const std::string& engineLog,
                          const std::string& url, LongAudioMemory* memory) {
  bench::WriteSettings(folder, url);
  fs::remove(engineLog);
  const pid_t pid = bench::Start({(folder / "Marovane").string()}, folder.string(), "/dev/null");
  bool ready = pid > 0 && bench::WaitForMarker(engineLog, "BENCH-LONG-LOADED ", 45'000);
  if (ready) memory->loaded = TreeResidentKb(pid);
  ready = ready && bench::WaitForMarker(engineLog, "BENCH-LONG-READY ", 45'000);
  if (!ready) {
    std::fprintf(stderr, "the long audio page did not load\n");
    if (pid > 0) bench::Stop(pid);
    return {};
  }
  std::map<std::string, long>* before = &memory->before;
  std::map<std::string, long>* peak = &memory->peak;
  *before = TreeResidentKb(pid);
  *peak = *before;  // at the highest sum
  std::string result;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((result = LineAfter(engineLog, "BENCH-LONG ")).empty() &&
         std::chrono::steady_clock::now() < end) {
    std::map<std::string, long> now = TreeResidentKb(pid);
    if (Sum(now) > Sum(*peak)) *peak = std::move(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bench::Stop(pid);
  return result;
}

void PrintGrowthByProcess(const std::map<std::string, long>& before,
                          const std::map<std::string, long>& peak) {
  std::printf("  by process:");
  for (const auto& [name, kb] : peak) {
    const auto was = before.find(name);
    std::printf(" %s %.1f MiB", name.c_str(),
                static_cast<double>(kb - (was != before.end() ? was->second : 0)) / 1024.0);
  }
  std::printf("\n");
}

// The 256 MiB audio from a store, judged, then the same file from file: beside it for reference
// (what the engine's own player costs).
void LongAudio(const fs::path& folder, const std::string& engineLog) {
  const fs::path site = folder / "long-site";
  fs::create_directories(site);
  std::ofstream(site / "long.html") << kLongPage;
  std::ofstream(site / "long.wav", std::ios::binary)
      << schemetest::WavBytes(256.0 * 1048576 / 88200);
  if (!bench::Pack(site, folder / "packages" / "long.wpk")) {
    std::fprintf(stderr, "the long audio could not be packed\n");
    fs::remove_all(site);
    return;
  }
  LongAudioMemory memory;
  const std::string result =
      PlayLongAudio(folder, engineLog, "orva://package/long.wpk/long.html", &memory);
  bool seeksMet = !result.empty();
  const size_t list = result.find("\"seeks\":[");
  if (list == std::string::npos) seeksMet = false;
  for (size_t at = list == std::string::npos ? result.size() : list + 9;
       at < result.size() && result[at] != ']';) {
    seeksMet = seeksMet && std::atol(result.c_str() + at) <= 200;
    at = result.find_first_of(",]", at);
    if (at != std::string::npos && result[at] == ',') ++at;
  }
  std::printf(
      "256 MiB store audio through orva: %s (seeks to seeked in ms, target <= 200 each) %s\n",
      result.empty() ? "no result" : result.c_str(), Verdict(seeksMet));
  const double growth = static_cast<double>(Sum(memory.peak) - Sum(memory.before)) / 1024.0;
  std::printf(
      "resident memory growth over all processes while playing: %.1f MiB (target < 32) %s\n",
      growth, Verdict(!result.empty() && growth < 32));
  PrintGrowthByProcess(memory.before, memory.peak);
  std::printf("  before the play, from the page's first line to ready (not counted): %.1f MiB\n",
              static_cast<double>(Sum(memory.before) - Sum(memory.loaded)) / 1024.0);
  const std::string fileResult =
      PlayLongAudio(folder, engineLog, "\\long-site\\long.html", &memory);
  std::printf("the same audio from file: %s, resident memory growth %.1f MiB (for reference)\n",
              fileResult.empty() ? "no result" : fileResult.c_str(),
              static_cast<double>(Sum(memory.peak) - Sum(memory.before)) / 1024.0);
  PrintGrowthByProcess(memory.before, memory.peak);
  fs::remove_all(site);
}

// Plays one video from the store and from file: until each road has `rounds` plays that ended,
// then reports. False when too few plays ended.
bool PlayVideo(const fs::path& folder, const std::string& engineLog, const std::string& page,
               const fs::path& clip, int seconds, size_t rounds) {
  // A play that does not reach its end (the engine's player now and then stalls just after it
  // started, on a busy machine) is counted and left out.
  std::vector<Sample> fromStore, fromFile;
  int storeStalls = 0;
  int fileStalls = 0;
  for (size_t attempt = 0; attempt < 3 * rounds; ++attempt) {
    if (fromStore.size() < rounds) {
      bench::WriteSettings(folder, "orva://package/media.wpk/" + page);
      const Sample store = PlayOnce(folder, engineLog, seconds);
      if (store.ended)
        fromStore.push_back(store);
      else
        ++storeStalls;
    }
    if (fromFile.size() < rounds) {
      bench::WriteSettings(folder, "\\site\\" + page);
      const Sample file = PlayOnce(folder, engineLog, seconds);
      if (file.ended)
        fromFile.push_back(file);
      else
        ++fileStalls;
    }
  }
  std::printf("plays that did not reach their end: orva %d, file: %d\n", storeStalls, fileStalls);
  if (fromStore.size() < rounds || fromFile.size() < rounds) {
    std::fprintf(stderr, "too few plays reached their end (orva %zu, file: %zu of %zu) in %s\n",
                 fromStore.size(), fromFile.size(), rounds, folder.c_str());
    return false;
  }
  std::printf(
      "a %d s %.1f MB VP8 video played by Marovane, from a store through orva vs from "
      "file:, %zu plays each, medians, summed over %d processes\n",
      seconds, static_cast<double>(fs::file_size(clip)) / 1e6, rounds, fromStore.back().processes);
  Report("start, src to playing (ms)", fromStore, fromFile, &Figures::startMs, 1.10);
  Report("seek to 8 s, to seeked (ms)", fromStore, fromFile, &Figures::seekMs, 1.10);
  Report("processor time, start to end (s)", fromStore, fromFile, &Figures::cpuSeconds, 1.05);
  Report("proportional set growth, playing (kB)", fromStore, fromFile, &Figures::pssGrowthKb, 1.10,
         8 * 1024);
  Report("peak resident memory (kB)", fromStore, fromFile, &Figures::peakKb, 1.10);
  Report("proportional set at end (kB)", fromStore, fromFile, &Figures::pssKb, 1.10);
  return true;
}

// The environment settings to compare, from ORV_BENCH_SETTINGS: settings separated by ';', each
// a list of NAME=VALUE separated by spaces (GLIBC_TUNABLES values hold ':' and '=').
using Setting = std::vector<std::pair<std::string, std::string>>;
std::vector<Setting> SettingsToCompare() {
  std::vector<Setting> settings;
  const char* text = std::getenv("ORV_BENCH_SETTINGS");
  std::istringstream all(text ? text : "");
  for (std::string one; std::getline(all, one, ';');) {
    Setting setting;
    std::istringstream words(one);
    for (std::string word; words >> word;) {
      const size_t equals = word.find('=');
      if (equals != std::string::npos)
        setting.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    }
    settings.push_back(std::move(setting));
  }
  return settings;
}

std::string Describe(const Setting& setting) {
  std::string text;
  for (const auto& [name, value] : setting) text += (text.empty() ? "" : " ") + name + "=" + value;
  return text.empty() ? "(the program's own)" : text;
}

// Two-sided 95 % quantile of Student's t for `df` degrees of freedom.
double T95(size_t df) {
  static const double table[] = {0,     12.71, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365,
                                 2.306, 2.262, 2.228, 2.201, 2.179, 2.160, 2.145, 2.131,
                                 2.120, 2.110, 2.101, 2.093, 2.086, 2.080, 2.074, 2.069,
                                 2.064, 2.060, 2.056, 2.052, 2.048, 2.045, 2.042};
  return df < std::size(table) ? table[df] : 1.96 + 2.4 / static_cast<double>(df);
}

// The processor time of the tree (and of each process) with each setting, the 10 s video played
// from the store and from file: in every round each setting in turn (the order turned every
// round), so that each setting's play is paired with the first setting's play of the same round
// and road. Prints every play, then per setting the mean paired cost against the first with its
// 95 % confidence interval; target: the first costs <= 2 % more processor time.
int ComparePlays(const fs::path& folder, const std::string& engineLog, size_t rounds) {
  const std::vector<Setting> settings = SettingsToCompare();
  const size_t n = settings.size();
  // cpu[road][setting][round], by process name too
  std::map<std::string, std::vector<std::vector<double>>> cpu[2];
  const char* roads[2] = {"orva", "file:"};
  for (size_t round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < n; ++i) {
      const size_t k = (i + round) % n;
      for (const auto& setting : settings)
        for (const auto& entry : setting) unsetenv(entry.first.c_str());
      for (const auto& [name, value] : settings[k]) setenv(name.c_str(), value.c_str(), 1);
      for (int road = 0; road < 2; ++road) {
        bench::WriteSettings(
            folder, road == 0 ? "orva://package/media.wpk/page.html" : "\\site\\page.html");
        Sample play = PlayOnce(folder, engineLog, 10);
        for (int attempt = 0; !play.ended && attempt < 2; ++attempt)
          play = PlayOnce(folder, engineLog, 10);
        const double all = play.ended ? play.all.cpuSeconds : NAN;
        std::printf("play round=%zu setting=%zu road=%s cpu=%.2f faults=%.0f", round, k,
                    roads[road], all, play.all.minorFaults);
        auto& byName = cpu[road];
        for (auto& [name, list] : byName) list.resize(n, std::vector<double>(rounds, NAN));
        byName[""].resize(n, std::vector<double>(rounds, NAN));
        byName[""][k][round] = all;
        for (const auto& [name, figures] : play.byProcess) {
          byName[name].resize(n, std::vector<double>(rounds, NAN));
          byName[name][k][round] = play.ended ? figures.cpuSeconds : NAN;
          std::printf(" %s=%.2f %s-faults=%.0f", name.c_str(), figures.cpuSeconds, name.c_str(),
                      figures.minorFaults);
        }
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
  std::printf("processor time per play, %zu rounds of both roads; setting 0: %s\n", rounds,
              Describe(settings[0]).c_str());
  for (size_t k = 1; k < n; ++k) {
    std::printf("setting %zu: %s\n", k, Describe(settings[k]).c_str());
    for (const auto& [name, unused] : cpu[0]) {
      // The paired log ratios of setting 0 against setting k, both roads.
      std::vector<double> costs;
      for (int road = 0; road < 2; ++road) {
        const auto found = cpu[road].find(name);
        if (found == cpu[road].end()) continue;
        for (size_t r = 0; r < rounds; ++r) {
          const double first = found->second[0][r], other = found->second[k][r];
          if (std::isfinite(first) && std::isfinite(other) && first > 0 && other > 0)
            costs.push_back(std::log(first / other));
        }
      }
      if (costs.size() < 2) continue;
      double mean = 0, squares = 0;
      for (double c : costs) mean += c / static_cast<double>(costs.size());
      for (double c : costs) squares += (c - mean) * (c - mean);
      const double error = std::sqrt(squares / static_cast<double>(costs.size() - 1) /
                                     static_cast<double>(costs.size()));
      const double half = T95(costs.size() - 1) * error;
      const auto percent = [](double logRatio) { return (std::exp(logRatio) - 1) * 100; };
      const bool judged = name.empty();
      std::printf("  %-24s cost of setting 0: %+.2f %% (95 %% interval %+.2f .. %+.2f, %zu pairs)",
                  judged ? "tree" : name.c_str(), percent(mean), percent(mean - half),
                  percent(mean + half), costs.size());
      if (!judged) {
        std::printf("\n");
        continue;
      }
      const char* verdict = percent(mean + half) <= 2  ? "met"
                            : percent(mean - half) > 2 ? "MISSED"
                                                       : "no verdict (the interval spans 2 %)";
      std::printf(" (target <= 2 %%) %s\n", verdict);
    }
  }
  return 0;
}

}  // namespace

// With an argument, only the video of that many seconds is played (for a profiler); with "wav",
// only the long audio.
int main(int argc, char** argv) {
  const std::string arg = argc > 1 ? argv[1] : "";
  const fs::path folder = bench::MakeProgramFolder("media-bench");
  const std::string engineLog = (folder / "logs" / bench::EngineLogName()).string();
  if (arg == "wav") {
    LongAudio(folder, engineLog);
    fs::remove_all(folder);
    return 0;
  }
  const int only = std::atoi(arg.c_str());
  const fs::path site = folder / "site";
  fs::create_directories(site);
  struct Video {
    int seconds;
    size_t rounds;
    std::string clip;
    std::string page;
  };
  const std::vector<Video> videos = {{10, 5, "clip.webm", "page.html"},
                                     {60, 3, "clip60.webm", "page60.html"}};
  const bool comparing = std::getenv("ORV_BENCH_SETTINGS") != nullptr;
  for (const Video& video : videos) {
    if (comparing && video.seconds != 10) continue;
    std::string page = kPage;
    page.replace(page.find("CLIP"), 4, video.clip);
    std::ofstream(site / video.page) << page;
    if (!MakeVideo(site / video.clip, video.seconds)) {
      std::fprintf(stderr, "no video could be made with gst-launch-1.0 (videotestsrc, vp8enc)\n");
      return 1;
    }
  }
  if (!bench::Pack(site, folder / "packages" / "media.wpk")) {
    std::fprintf(stderr, "the media page could not be packed\n");
    return 1;
  }
  if (comparing) {
    const int code = ComparePlays(folder, engineLog, only > 0 ? static_cast<size_t>(only) : 8);
    fs::remove_all(folder);
    return code;
  }
  for (const Video& video : videos) {
    if (only != 0 && video.seconds != only) continue;
    if (!PlayVideo(folder, engineLog, video.page, site / video.clip, video.seconds, video.rounds)) {
      return 1;
    }
  }
  if (only == 0) LongAudio(folder, engineLog);
  fs::remove_all(folder);
  return 0;
}
