// A real application loaded through "orva" from a keyed store against the same files as file:
// URLs: the PDF reader library pdf.js (fetched by scripts/fetch-web-client.sh, named by
// ORV_BENCH_WEB_CLIENT) loads, starts its worker and renders the first page of a document into a
// canvas. Time from the start of the navigation to the rendered page, in a fresh web view (new
// web process, empty caches) each time. Target: orva within 1.1 x file:.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "packages/packer/store_writer.h"
#include "scheme_test_support.h"
#include "scheme_view.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRounds = 15;

// Renders page 1 and notes when, and whether pdf.js runs its worker as a real one.
constexpr char kPage[] = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<canvas id="page"></canvas>
<script src="build/pdf.js"></script>
<script src="document.js"></script>
<script>
// "#main": the worker's code loaded into the page, as pdf.js does where workers are refused.
if (location.hash === '#main') document.write('<script src="build/pdf.worker.js"><\/script>');
</script>
<script>
pdfjsLib.GlobalWorkerOptions.workerSrc = 'build/pdf.worker.js';
(async () => {
  const pdf = await pdfjsLib.getDocument({data: atob(documentBase64)}).promise;
  const page = await pdf.getPage(1);
  const viewport = page.getViewport({scale: 1.5});
  const canvas = document.getElementById('page');
  canvas.width = viewport.width;
  canvas.height = viewport.height;
  await page.render({canvasContext: canvas.getContext('2d'), viewport}).promise;
  window.rendered = {ms: performance.now(), pages: pdf.numPages,
                     worker: !window.pdfjsWorker};
})().catch((e) => { window.rendered = {error: String(e)}; });
</script></body></html>)";

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Base64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string result(text);
  g_free(text);
  return result;
}

// The application folder: pdf.js, its worker, a document and the page.
void LayOutApplication(const fs::path& client, const fs::path& app) {
  const fs::path library = client / "usr/share/javascript/pdf/build";
  fs::create_directories(app / "build");
  for (const char* file : {"pdf.js", "pdf.worker.js"}) {
    fs::copy_file(library / file, app / "build" / file);
  }
  const fs::path document = client / "usr/share/doc/libjs-pdf/examples/learning/helloworld.pdf";
  std::ofstream(app / "document.js")
      << "const documentBase64 = '" << Base64(ReadAll(document)) << "';\n";
  std::ofstream(app / "index.html") << kPage;
}

struct Load {
  double ms = -1;
  bool worker = false;
};

Load LoadOnce(const std::string& programFolder, const std::string& url) {
  schemetest::SchemeView view(programFolder);
  if (!view.Load(url)) return {};
  const std::string result = view.Run(R"(
    while (!window.rendered) await new Promise((done) => setTimeout(done, 5));
    return window.rendered;)");
  const json r = json::parse(result, nullptr, false);
  if (!r.is_object() || !r.contains("ms")) {
    std::fprintf(stderr, "%s: %s\n", url.c_str(), result.c_str());
    return {};
  }
  return {r["ms"].get<double>(), r["worker"].get<bool>()};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* client = std::getenv("ORV_BENCH_WEB_CLIENT");
  if (client == nullptr || !fs::exists(fs::path(client) / "usr/share/javascript/pdf")) {
    std::printf(
        "app load: skipped, no web client (run scripts/fetch-web-client.sh and set "
        "ORV_BENCH_WEB_CLIENT)\n");
    return 0;
  }
  schemetest::ProgramFolder program;
  const fs::path app = fs::path(program.File("app"));
  LayOutApplication(client, app);
  fs::create_directories(program.File("packages"));
  packer::PackFolder(app.string(), program.File("packages/reader.wpk"), schemetest::kPackageKey);

  // The same work both ways: file: pages may not start workers, so the reader runs its worker's
  // code in the page there; orva pages are also timed with the worker they may start.
  const std::string orva = "orva://package/reader.wpk/index.html";
  const std::string file = "file://" + (app / "index.html").string();
  std::vector<double> orvaMs, fileMs, workerMs;
  LoadOnce(program.path(), orva);  // opens the store (its key derivation) outside the rounds
  for (int round = 0; round < kRounds; ++round) {
    const Load viaOrva = LoadOnce(program.path(), orva + "#main");
    const Load viaFile = LoadOnce(program.path(), file + "#main");
    const Load withWorker = LoadOnce(program.path(), orva);
    if (viaOrva.ms < 0 || viaFile.ms < 0 || withWorker.ms < 0 || !withWorker.worker) return 1;
    orvaMs.push_back(viaOrva.ms);
    fileMs.push_back(viaFile.ms);
    workerMs.push_back(withWorker.ms);
  }
  // Each round's two loads run back to back, so the ratio of each pair is spared the machine's
  // drift; the median of those is the figure.
  std::vector<double> ratios;
  for (size_t i = 0; i < orvaMs.size(); ++i) ratios.push_back(orvaMs[i] / fileMs[i]);
  const double ratio = Median(ratios);
  std::printf(
      "app load, pdf.js renders page 1 (median of %d): orva %.1f ms, file: %.1f ms; "
      "orva/file %.2f (median of the rounds' ratios; target <= 1.10)\n",
      kRounds, Median(orvaMs), Median(fileMs), ratio);
  std::printf("app load, pdf.js with its worker through orva: %.1f ms\n", Median(workerMs));
  return 0;
}
