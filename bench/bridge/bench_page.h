#pragma once
// The page that measures the bridge from inside the real program.
namespace bridge_bench {

inline constexpr char kPage[] = R"HTML(<html><body><script>
var now = typeof benchClock === 'function' ? benchClock : performance.now.bind(performance);
function report(name, value) { console.log('BENCH ' + name + ' ' + value); }
function ask(uid, plugin, action, args) {
  return new Promise(function(resolve) {
    cef.message.setMessageCallback(uid, function(text) {
      cef.message.removeMessageCallback(uid);
      resolve(text);
    });
    cef.message.sendMessage(uid, plugin, action, args);
  });
}
function stats(samples) {
  samples.sort(function(a, b) { return a - b; });
  return 'median_us=' + (samples[samples.length >> 1] * 1000).toFixed(1) +
         ' p99_us=' + (samples[Math.floor(samples.length * 0.99)] * 1000).toFixed(1);
}
(async function() {
  var n = 10000, args = '{"volume":50,"track":"a small request"}';
  for (var i = 0; i < 200; i++) await ask('w' + i, 'echo', 'echo', args);
  var samples = [], t0 = now();
  for (var i = 0; i < n; i++) {
    var s = now();
    await ask('s' + i, 'echo', 'echo', args);
    samples.push(now() - s);
  }
  var total = now() - t0;
  report('sequential', stats(samples) + ' mean_us=' + (total / n * 1000).toFixed(1) +
         ' per_s=' + Math.round(n / total * 1000));

  var left = n, b0 = now();
  await new Promise(function(resolve) {
    for (var i = 0; i < n; i++) {
      cef.message.setMessageCallback('b' + i, function() { if (--left === 0) resolve(); });
    }
    for (var i = 0; i < n; i++) cef.message.sendMessage('b' + i, 'echo', 'echo', args);
  });
  report('burst', 'ms=' + (now() - b0).toFixed(1));

  var pushes = 100000, seen = 0, wrong = 0, p0 = 0;
  await new Promise(function(resolve) {
    cef.message.setMessageCallback('push', function(t) {
      if (seen === 0) p0 = now();
      if (t !== 'message ' + (++seen)) wrong++;
      if (seen === pushes) resolve();
    });
    cef.message.sendMessage('go', 'pusher', 'push', 'push|' + pushes + '|0');
  });
  var pushMs = now() - p0;
  report('push', 'delivered=' + seen + ' wrong=' + wrong + ' per_s=' + Math.round(pushes / pushMs * 1000));

  var g0 = now();
  var big = await ask('big', 'flood', 'big', String(16 * 1024 * 1024));
  report('big', 'chars=' + big.length + ' ms=' + (now() - g0).toFixed(1));
  report('done', 'yes');
})();
</script></body></html>)HTML";

}  // namespace bridge_bench
