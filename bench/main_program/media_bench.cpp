// A video played by the main program from a keyed package store through "orva" against the same
// video as a file: page, in one run. The video is made here with GStreamer's test source and VP8
// encoder (gst-launch-1.0). Each run lasts from just before the program starts to the video's
// "ended" event; the processor time (user and system) and the memory are summed over ALL of the
// program's processes (window, web, network), taken just before the program is ended.
// Needs a display (run under xvfb-run). Targets: start, seek, processor time and memory from the
// store each within 1.1 times the file: page's. Then a 256 MiB store audio file is played and
// sought: each seek within 200 ms, memory growth over all processes under 64 MiB.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

constexpr size_t kRounds = 5;
constexpr int kSeconds = 10;
constexpr double kTarget = 1.1;
constexpr char kEnded[] = "BENCH-ENDED ";

// 10 s of 640x360 VP8 noise, about 9 MB: as many store chunks.
bool MakeVideo(const fs::path& file) {
  const std::string frames = "num-buffers=" + std::to_string(kSeconds * 30);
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
v.src = 'clip.webm';
v.play();
</script></body></html>)";

struct Figures {
  double cpuSeconds = 0;
  double peakKb = 0;  // each process's peak resident set, summed
  double pssKb = 0;
  double startMs = 0;  // of the page, not of a process
  double seekMs = 0;
};

struct Sample {
  bool ended = false;
  Figures all;
  std::map<std::string, Figures> byProcess;  // by the process's name
  int processes = 0;
};

// User plus system time of one process, all its threads, in seconds.
double CpuSeconds(int pid) {
  const std::string stat = bench::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Sample PlayOnce(const fs::path& folder, const std::string& engineLog) {
  Sample sample;
  fs::remove(engineLog);
  const pid_t pid = bench::Start({(folder / "Marovane").string()}, folder.string(), "/dev/null");
  if (pid <= 0) return sample;
  // A media error ends the run as well, with its code negated.
  const std::optional<int64_t> ended = bench::WaitForMarker(engineLog, kEnded, 45'000);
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
    const Figures own{CpuSeconds(p), static_cast<double>(bench::Field(base + "/status", "VmHWM")),
                      static_cast<double>(bench::Field(base + "/smaps_rollup", "Pss"))};
    for (Figures* sum : {&sample.all, &sample.byProcess[name]}) {
      sum->cpuSeconds += own.cpuSeconds;
      sum->peakKb += own.peakKb;
      sum->pssKb += own.pssKb;
    }
    ++sample.processes;
  }
  bench::Stop(pid);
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

// The sum over all processes against the target, then each process's share.
void Report(const char* what, const std::vector<Sample>& store, const std::vector<Sample>& file,
            double Figures::*field) {
  const double s = MedianOf(store, "", field);
  const double f = MedianOf(file, "", field);
  std::printf("%-34s orva %10.2f  file: %10.2f  ratio %.2f (target <= %.1f) %s\n", what, s, f,
              s / f, kTarget, s / f <= kTarget ? "met" : "MISSED");
  if (field == &Figures::startMs || field == &Figures::seekMs) return;
  for (const auto& [process, figures] : store.front().byProcess) {
    std::printf("  %-32s orva %10.2f  file: %10.2f\n", process.c_str(),
                MedianOf(store, process, field), MedianOf(file, process, field));
  }
}

// A 256 MiB store audio file played, then sought to four places; each seek's time to "seeked".
constexpr char kLongPage[] = R"(<html><body><script>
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
</script></body></html>)";

long TreeResidentKb(pid_t pid) {
  long sum = 0;
  for (int p : bench::ProcessTree(pid))
    sum += bench::Field("/proc/" + std::to_string(p) + "/status", "VmRSS");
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

// Growth of the resident memory summed over the program's processes, from the page being ready
// to the end of the seeks, sampled every 50 ms.
void LongAudio(const fs::path& folder, const std::string& engineLog) {
  const fs::path site = folder / "long-site";
  fs::create_directories(site);
  std::ofstream(site / "long.html") << kLongPage;
  std::ofstream(site / "long.wav", std::ios::binary)
      << schemetest::WavBytes(256.0 * 1048576 / 88200);
  const bool packed = bench::Pack(site, folder / "packages" / "long.wpk");
  fs::remove_all(site);
  if (!packed) {
    std::fprintf(stderr, "the long audio could not be packed\n");
    return;
  }
  bench::WriteSettings(folder, "orva://package/long.wpk/long.html");
  fs::remove(engineLog);
  const pid_t pid = bench::Start({(folder / "Marovane").string()}, folder.string(), "/dev/null");
  if (pid <= 0 || !bench::WaitForMarker(engineLog, "BENCH-LONG-READY ", 45'000)) {
    std::fprintf(stderr, "the long audio page did not load\n");
    if (pid > 0) bench::Stop(pid);
    return;
  }
  const long before = TreeResidentKb(pid);
  long peak = before;
  std::string result;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((result = LineAfter(engineLog, "BENCH-LONG ")).empty() &&
         std::chrono::steady_clock::now() < end) {
    peak = std::max(peak, TreeResidentKb(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bench::Stop(pid);
  std::printf("256 MiB store audio through orva: %s (seeks to seeked in ms, target <= 200 each)\n",
              result.empty() ? "no result" : result.c_str());
  std::printf("resident memory growth over all processes while playing: %.1f MiB (target < 64)\n",
              static_cast<double>(peak - before) / 1024.0);
}

}  // namespace

int main() {
  const std::optional<bench::PackedSite> made =
      bench::MakePackedSite("media-bench", kPage, "media.wpk", [](const fs::path& site) {
        if (MakeVideo(site / "clip.webm")) return true;
        std::fprintf(stderr, "no video could be made with gst-launch-1.0 (videotestsrc, vp8enc)\n");
        return false;
      });
  if (!made) return 1;
  const fs::path& folder = made->folder;
  const fs::path& site = made->site;
  const std::string& engineLog = made->engineLog;
  // A play that does not reach its end (the engine's player now and then stalls just after it
  // started, on a busy machine) is counted and left out; plays go on until each road has
  // kRounds that ended.
  std::vector<Sample> fromStore, fromFile;
  int storeStalls = 0;
  int fileStalls = 0;
  for (size_t attempt = 0; attempt < 3 * kRounds; ++attempt) {
    if (fromStore.size() < kRounds) {
      bench::WriteSettings(folder, "orva://package/media.wpk/page.html");
      const Sample store = PlayOnce(folder, engineLog);
      if (store.ended)
        fromStore.push_back(store);
      else
        ++storeStalls;
    }
    if (fromFile.size() < kRounds) {
      bench::WriteSettings(folder, "\\site\\page.html");
      const Sample file = PlayOnce(folder, engineLog);
      if (file.ended)
        fromFile.push_back(file);
      else
        ++fileStalls;
    }
  }
  std::printf("plays that did not reach their end: orva %d, file: %d\n", storeStalls, fileStalls);
  if (fromStore.size() < kRounds || fromFile.size() < kRounds) {
    std::fprintf(stderr, "too few plays reached their end (orva %zu, file: %zu of %zu) in %s\n",
                 fromStore.size(), fromFile.size(), kRounds, folder.c_str());
    return 1;
  }
  std::printf(
      "a %d s %.1f MB VP8 video played by Marovane, from a store through orva vs from "
      "file:, %zu plays each, medians, summed over %d processes\n",
      kSeconds, static_cast<double>(fs::file_size(site / "clip.webm")) / 1e6, kRounds,
      fromStore.back().processes);
  Report("start, src to playing (ms)", fromStore, fromFile, &Figures::startMs);
  Report("seek to 8 s, to seeked (ms)", fromStore, fromFile, &Figures::seekMs);
  Report("processor time, start to end (s)", fromStore, fromFile, &Figures::cpuSeconds);
  Report("peak resident memory (kB)", fromStore, fromFile, &Figures::peakKb);
  Report("proportional set at end (kB)", fromStore, fromFile, &Figures::pssKb);
  LongAudio(folder, engineLog);
  fs::remove_all(folder);
  return 0;
}
