// The example page: an echo request and pushed messages through the cef.message bridge, and a
// note from the key-protected data store.
(function () {
  const show = (id, text) => { document.getElementById(id).textContent = text; };
  const bridge = window.cef && window.cef.message;
  if (!bridge) {
    show('echo', 'no bridge in this browser');
    show('pushed', 'no bridge in this browser');
  } else {
    bridge.setMessageCallback('example-echo', (answer) => { show('echo', answer); return true; });
    bridge.sendMessage('example-echo', 'demoecho', 'echo', 'hello from the page');
    const ticks = [];
    bridge.setMessageCallback('example-ticks', (message) => {
      if (message !== 'started') ticks.push(message);
      show('pushed', ticks.length ? ticks.join(', ') : message);
      return true;
    });
    bridge.sendMessage('example-ticks', 'demopush', 'start', 'example-ticks|3');
    // The demo key of data/paper.npk.
    bridge.setRpkPwd('paper-demo-key');
  }
  fetch('notes/welcome.txt')
    .then((r) => (r.ok ? r.text() : Promise.reject(new Error('status ' + r.status))))
    .then((text) => show('note', text))
    .catch((e) => show('note', 'not readable: ' + e.message));
})();
