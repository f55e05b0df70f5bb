/*
 * The header holds one string, kPage: an HTML page whose script runs the whole bridge benchmark
 * and logs each result as a console line "BENCH <name> key=value ...", which the harness waits for
 * by that prefix and then parses field by field. bridge_pages::kAskScript is spliced in after the
 * helpers, so ask() exists before the main async function starts. Only the clock and the turn
 * figures have fallbacks (performance.now() and "-1"); benchPingPong and benchPingBurst are called
 * directly. The sections run strictly in order: warm-up, interleaved sequential blocks, burst,
 * bare burst, push, 16 MiB answer, million-request rounds, then "done".
 */
#pragma once
// The page that measures the bridge from inside the real program. Sequential round trips of
// the bridge and of a bare ping-pong (bench_extension.cpp) alternate in blocks, so both see the
// same machine load; the medians are over all blocks.
#include <string>

#include "e2e/bridge_pages.h"

namespace bridge_bench {

// median() takes the upper middle sample, so 500 samples give index 250; the p99 in stats() is
// floor(n * 0.99), so 10,000 samples give index 9900. bare() turns the extension's comma-separated
// microseconds into milliseconds, to match ask() timings. Reading the delivery turn zeroes the
// extension's maxima, so turn() is called once before each measured section to drop earlier turns.
// The burst registers all 10,000 callbacks before sending anything. The push rate divides pushes -
// 1 by the time since the first arrival. Each million-request round sends one new request per
// answer, keeping 10,000 outstanding; quickRun, inserted by the harness, makes it run zero rounds.
inline const std::string kPage = std::string(R"HTML(<html><body><script>
var now = typeof benchClock === 'function' ? benchClock : performance.now.bind(performance);
// The longest delivery turn since the last call, by the clock and on the processor (ms).
function turn() {
  if (typeof benchDeliveryTurn !== 'function') return '-1 turn_cpu_ms=-1';
  var wall = benchDeliveryTurn();
  return wall.toFixed(2) + ' turn_cpu_ms=' + benchDeliveryTurnCpu().toFixed(2);
}
function report(name, value) { console.log('BENCH ' + name + ' ' + value); }
)HTML") + bridge_pages::kAskScript +
                                 R"HTML(
function bare(count) {
  return new Promise(function(resolve) {
    benchPingPong(count, function(micros) {
      resolve(micros.split(',').map(function(us) { return Number(us) / 1000; }));
    });
  });
}
function median(samples) {
  var sorted = samples.slice().sort(function(a, b) { return a - b; });
  return sorted[sorted.length >> 1];
}
function stats(samples) {
  var sorted = samples.slice().sort(function(a, b) { return a - b; });
  return 'median_us=' + (sorted[sorted.length >> 1] * 1000).toFixed(1) +
         ' p99_us=' + (sorted[Math.floor(sorted.length * 0.99)] * 1000).toFixed(1);
}
// The longest gap between turns of the page's main loop while `work` runs: a task that posts
// itself again measures every turn.
async function longestStall(work) {
  var port = new MessageChannel(), last = now(), longest = 0, running = true;
  port.port1.onmessage = function() {
    var t = now();
    if (t - last > longest) longest = t - last;
    last = t;
    if (running) port.port2.postMessage(0);
  };
  port.port2.postMessage(0);
  var result = await work();
  running = false;
  return [result, longest];
}
(async function() {
  var rounds = 20, block = 500, args = '{"volume":50,"track":"a small request"}';
  for (var i = 0; i < 200; i++) await ask('w' + i, 'echo', 'echo', args);
  await bare(200);
  var ours = [], floor = [], ratios = [], oursMs = 0;
  for (var r = 0; r < rounds; r++) {
    var mine = [], theirs = [];
    var measureOurs = async function() {
      var t0 = now();
      for (var i = 0; i < block; i++) {
        var s = now();
        await ask('s' + (r * block + i), 'echo', 'echo', args);
        mine.push(now() - s);
      }
      oursMs += now() - t0;
    };
    // Each goes first in every other round.
    if (r % 2 === 0) { await measureOurs(); theirs = await bare(block); }
    else { theirs = await bare(block); await measureOurs(); }
    ratios.push(median(mine) / median(theirs));
    ours = ours.concat(mine);
    floor = floor.concat(theirs);
  }
  var n = rounds * block;
  report('sequential', stats(ours) + ' mean_us=' + (oursMs / n * 1000).toFixed(1) +
         ' per_s=' + Math.round(n / oursMs * 1000));
  report('bare', stats(floor));
  ratios.sort(function(a, b) { return a - b; });
  report('ratios', 'min=' + ratios[0].toFixed(2) + ' median=' + median(ratios).toFixed(2) +
         ' max=' + ratios[ratios.length - 1].toFixed(2));

  n = 10000;
  var left = n, b0 = 0;
  for (var i = 0; i < n; i++) {
    cef.message.setMessageCallback('b' + i, function() { if (--left === 0) burstDone(); });
  }
  var burstDone;
  turn();
  var burstStall = await longestStall(function() {
    return new Promise(function(resolve) {
      burstDone = resolve;
      b0 = now();
      for (var i = 0; i < n; i++) cef.message.sendMessage('b' + i, 'echo', 'echo', args);
    });
  });
  report('burst', 'ms=' + (now() - b0).toFixed(1) + ' stall_ms=' + burstStall[1].toFixed(2) +
         ' turn_ms=' + turn());
  var bareBurst = await new Promise(function(resolve) { benchPingBurst(n, resolve); });
  report('bareburst', 'ms=' + bareBurst.toFixed(1));

  var pushes = 1000000, seen = 0, wrong = 0, p0 = 0;
  turn();
  var pushStall = await longestStall(function() {
    return new Promise(function(resolve) {
      cef.message.setMessageCallback('push', function(t) {
        if (seen === 0) p0 = now();
        if (t !== 'message ' + (++seen)) wrong++;
        if (seen === pushes) resolve();
      });
      cef.message.sendMessage('go', 'pusher', 'push', 'push|' + pushes + '|0');
    });
  });
  var pushMs = now() - p0;
  report('push', 'delivered=' + seen + ' wrong=' + wrong + ' per_s=' +
         Math.round((pushes - 1) / pushMs * 1000) + ' stall_ms=' + pushStall[1].toFixed(2) +
         ' turn_ms=' + turn());

  var g0 = now();
  var big = await ask('big', 'flood', 'big', String(16 * 1024 * 1024));
  report('big', 'chars=' + big.length + ' ms=' + (now() - g0).toFixed(1));

  // A million requests, four times, at most 10,000 outstanding; the harness samples the
  // program's memory after each round.
  for (var round = 1; round <= (typeof quickRun !== 'undefined' ? 0 : 4); round++) {
    var million = 1000000, sent = 0, answered = 0;
    turn();
    var loop = await longestStall(function() {
      return new Promise(function(resolve) {
        cef.message.setMessageCallback('loop', function() {
          if (++answered === million) resolve(answered);
          else if (sent < million) { sent++; cef.message.sendMessage('loop', 'echo', 'echo', 'x'); }
        });
        for (; sent < 10000; sent++) cef.message.sendMessage('loop', 'echo', 'echo', 'x');
      });
    });
    cef.message.removeMessageCallback('loop');
    report('round' + round, 'answered=' + loop[0] + ' stall_ms=' + loop[1].toFixed(2) +
           ' turn_ms=' + turn());
    await new Promise(function(r) { setTimeout(r, 1000); });
  }
  report('done', 'yes');
})();
</script></body></html>)HTML";

}  // namespace bridge_bench
