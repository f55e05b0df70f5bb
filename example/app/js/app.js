// The example page: an echo request and pushed messages through the cef.message bridge, and a
// note from the key-protected data store. What it shows also goes to the console (the program
// writes page console lines to logs/cef_<date>.log), one "EXAMPLE <what> <value>" line each.
(function () {
  const show = (id, text) => {
    document.getElementById(id).textContent = text;
    console.log('EXAMPLE ' + id + ' ' + text);
  };
  const logo = document.getElementById('logo');
  const logoShown = () => console.log('EXAMPLE logo ' + logo.naturalWidth + 'x' + logo.naturalHeight);
  if (logo.complete) logoShown(); else logo.addEventListener('load', logoShown);
  const chime = document.getElementById('chime');
  const chimeReady = () => console.log('EXAMPLE chime ' + chime.duration.toFixed(2) + ' s');
  if (chime.readyState >= 1) chimeReady(); else chime.addEventListener('loadedmetadata', chimeReady);
  chime.addEventListener('error', () => console.log('EXAMPLE chime error ' + (chime.error && chime.error.code)));
  logo.addEventListener('error', () => console.log('EXAMPLE logo error'));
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
