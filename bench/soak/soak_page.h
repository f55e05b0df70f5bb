#pragma once
// The soak benchmark's pages, from one store: "a.html" runs one cycle of use and goes to
// "b.html", which comes straight back for the next cycle. Each reports through console.log lines
// "SOAK <name> <value>". After the cycles the benchmark samples at, the page waits on a "gate"
// request until the benchmark has sampled the idle program. In a bare WebKitGTK window (no
// `cef.message`, pages served over http) the cycle has no plugin requests or pushes, and the gate
// is a file "gate/go-<cycle>" of the site, which the page asks for until it is there; the page's
// reports are its title too.
#include <string>

namespace soak_page {

inline constexpr char kCycleScript[] = R"JS(
const cycle = Number(new URLSearchParams(location.search).get('c') || '1');
const bare = typeof cef === 'undefined';
// A bare window hears the page through its title.
const report = (name, value) => {
  console.log('SOAK ' + name + ' ' + value);
  if (bare) document.title = 'SOAK ' + name + ' ' + value;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
function ask(uid, plugin, action, args) {
  return new Promise((resolve) => {
    cef.message.setMessageCallback(uid, (text) => {
      cef.message.removeMessageCallback(uid);
      resolve(text);
    });
    cef.message.sendMessage(uid, plugin, action, args);
  });
}
function collect(uid, count) {
  return new Promise((resolve) => {
    let seen = 0;
    cef.message.setMessageCallback(uid, () => {
      if (++seen === count) {
        cef.message.removeMessageCallback(uid);
        resolve(seen);
      }
    });
  });
}
const event = (target, name) => new Promise((done, fail) => {
  target.addEventListener(name, done, {once: true});
  target.addEventListener('error', () => fail(new Error(name + ': media error')), {once: true});
});
// Played, sought, paused and dropped.
async function media(tag, src) {
  const m = document.createElement(tag);
  m.muted = true;
  m.src = src;
  document.body.appendChild(m);
  const playing = event(m, 'playing');
  await m.play();
  await playing;
  const seeked = event(m, 'seeked');
  m.currentTime = m.duration / 2;
  await seeked;
  m.pause();
  m.removeAttribute('src');
  m.load();
  m.remove();
}
function request(r) {
  return new Promise((done, fail) => {
    r.onsuccess = () => done(r.result);
    r.onerror = () => fail(r.error);
  });
}
async function indexedDbRound() {
  const name = 'soak';
  const open = indexedDB.open(name, 1);
  open.onupgradeneeded = () => open.result.createObjectStore('blobs');
  const db = await request(open);
  const value = 'd'.repeat(1 << 20);
  const tx = db.transaction('blobs', 'readwrite');
  tx.objectStore('blobs').put(value, 'one');
  await new Promise((done, fail) => { tx.oncomplete = done; tx.onerror = () => fail(tx.error); });
  const read = await request(db.transaction('blobs').objectStore('blobs').get('one'));
  if (read.length !== value.length) throw new Error('IndexedDB read ' + read.length);
  db.close();
  await request(indexedDB.deleteDatabase(name));
}
async function bridgeRound() {
  for (let batch = 0; batch < 10; batch++) {
    const answers = [];
    for (let i = 0; i < 200; i++) {
      answers.push(ask('e' + batch + '-' + i, 'echo', 'echo', 'request ' + i));
    }
    await Promise.all(answers);
  }
  const pushes = collect('p', 501);  // "pushing 500" and the 500 messages
  cef.message.sendMessage('p', 'pusher', 'push', 'p|500|0');
  await pushes;
}
async function gate(name) {
  if (!bare) return ask('go', 'gate', 'wait', name);
  while (!(await fetch('gate/' + name, {cache: 'no-store'})).ok) await sleep(250);
}
async function oneCycle() {
  if (!bare) await bridgeRound();
  await media('audio', 'media/tone.wav');
  await media('video', 'media/red.webm');
  const data = await (await fetch('data.bin')).arrayBuffer();
  if (data.byteLength !== 5 << 20) throw new Error('fetched ' + data.byteLength);
  const popupSaid = new Promise((done) => addEventListener('message', done, {once: true}));
  const popup = window.open('popup.html', 'pop', 'width=300,height=200');
  await popupSaid;
  popup.close();
  while (!popup.closed) await sleep(20);
  for (let i = 0; i < 20; i++) document.cookie = 'soak' + i + '=' + cycle + '; max-age=3600';
  await indexedDbRound();
  console.log('x'.repeat(64 * 1024));
}
(async () => {
  await oneCycle();
  report('cycle', cycle);
  if (SAMPLED.includes(cycle)) {
    report('idle-' + cycle, 'sample');
    await gate('go-' + cycle);
  }
  if (cycle >= LAST) {
    report('done', cycle);
    return;
  }
  location.replace('b.html?c=' + cycle);
})().catch((e) => report('error', 'cycle ' + cycle + ': ' + e));
)JS";

inline std::string CyclePage(int lastCycle, const std::string& sampledCycles) {
  std::string script = kCycleScript;
  script.replace(script.find("SAMPLED"), 7, "[" + sampledCycles + "]");
  script.replace(script.find("LAST"), 4, std::to_string(lastCycle));
  return "<!doctype html><html><head><meta charset='utf-8'></head><body><script>" + script +
         "</script></body></html>";
}

inline constexpr char kBackPage[] =
    "<!doctype html><html><body><script>"
    "const c = Number(new URLSearchParams(location.search).get('c'));"
    "location.replace('a.html?c=' + (c + 1));"
    "</script></body></html>";

inline constexpr char kPopupPage[] =
    "<!doctype html><html><body><p>pop-up</p><script>"
    "opener.postMessage('open', '*');"
    "</script></body></html>";

}  // namespace soak_page
