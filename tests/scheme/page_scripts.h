#pragma once
// Scripts that pages of the scheme tests run, in a web view of the test's own and in the real
// program alike, and the reading of what they return.
#include <string>

#include <nlohmann/json.hpp>

namespace schemetest {

// get(url, range): status, headers, size and the first bytes and text of the body, or the
// error a refused request gives.
constexpr char kGetScript[] = R"(
const get = async (url, range) => {
  try {
    const r = await fetch(url, range ? {headers: {Range: range}} : {});
    const b = new Uint8Array(await r.arrayBuffer());
    return {status: r.status, type: r.headers.get('content-type'),
            range: r.headers.get('content-range'), length: r.headers.get('content-length'),
            size: b.length, head: Array.from(b.slice(0, 16)),
            text: new TextDecoder().decode(b.slice(0, 200))};
  } catch (e) { return {error: String(e)}; }
};
)";

// The first bytes of a body as get() returned them.
inline std::string Head(const nlohmann::json& answer) {
  std::string out;
  for (const auto& b : answer["head"]) out += static_cast<char>(b.get<int>());
  return out;
}

// mediaEvent(element, name): the element's next `name` event; fails on a media error.
// until(reached): waits until reached() holds, checking every 20 ms, for 30 s at most.
constexpr char kMediaWaitsScript[] = R"(
const mediaEvent = (element, name) => new Promise((done, fail) => {
  element.addEventListener(name, done, {once: true});
  element.addEventListener('error', () => fail(new Error('media error ' + (element.error && element.error.code))), {once: true});
});
const until = async (reached) => {
  const start = performance.now();
  while (!reached() && performance.now() - start < 30000) await new Promise((r) => setTimeout(r, 20));
};
)";

// play(source) (with kMediaWaitsScript before it): plays the source muted, seeks to 15 s and
// waits for the position to pass it; where it got to, the duration, and the source the element
// played.
constexpr char kPlayAndSeekScript[] = R"(
const play = async (source) => {
  const a = document.createElement('audio');
  a.muted = true;
  a.src = source;
  document.body.appendChild(a);
  const wait = (name) => mediaEvent(a, name);
  await wait('loadedmetadata');
  await a.play();
  await until(() => a.currentTime >= 0.2);
  const played = a.currentTime;
  const seeked = wait('seeked');
  a.currentTime = 15;
  await seeked;
  await until(() => a.currentTime >= 15.1);
  a.pause();
  return {played, position: a.currentTime, duration: a.duration, src: a.currentSrc};
};
)";

}  // namespace schemetest
