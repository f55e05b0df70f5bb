// Runs in the program's own script world on main-frame documents, for those of other origins;
// the page's scripts cannot reach it. The engine refuses a link of such a page into "orva" before
// the program could see it, so a plain click on one is handed to the program (which loads it only
// when it is a package page), once the click has been dispatched and unless the page cancelled it.
((enter) => {
  const selfTargets = ['', '_self', '_top', '_parent'];
  const isLink = (node) =>
    (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) &&
    node.hasAttribute('href');
  window.addEventListener('click', (event) => {
    if (location.protocol === 'orva:') return;
    if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.altKey || event.metaKey) {
      return;
    }
    const link = event.composedPath().find(isLink);
    if (!link || link.hasAttribute('download')) return;
    const href = link.href;
    if (!href.startsWith('orva:')) return;
    const base = document.querySelector('base[target]');
    const target = (link.getAttribute('target') ?? (base ? base.getAttribute('target') : ''))
      .toLowerCase();
    if (!selfTargets.includes(target)) return;
    setTimeout(() => {
      if (!event.defaultPrevented) enter(href);
    });
  }, true);
})
