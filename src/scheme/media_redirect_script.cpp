/*
 * Builds the script that moves "orva" media onto the local media server. It takes the fixed script
 * text and puts the server's address prefix in place of its one placeholder. In the page, the
 * script maps any "orva:" source to the prefix plus the percent-encoded absolute URL, whether the
 * source is set through the src property, through setAttribute or in markup seen by a mutation
 * observer. Every other value is left as it was.
 */
#include "scheme/media_redirect_script.h"

namespace Orv::Adapter {
namespace {

// @PREFIX@ is replaced; everything else is plain script. Pages of other schemes get nothing
// (and never see the address).
constexpr char kScript[] = R"js((function () {
  if (location.protocol !== 'orva:') return;
  const prefix = '@PREFIX@';
  const mapped = (value) => {
    let url;
    try { url = new URL(String(value), document.baseURI); } catch (e) { return value; }
    return url.protocol === 'orva:' ? prefix + encodeURIComponent(url.href) : value;
  };
  const isMedia = (node) => node instanceof HTMLMediaElement;
  const isSource = (node) => node instanceof HTMLSourceElement && isMedia(node.parentNode);
  const setAttribute = Element.prototype.setAttribute;
  const hook = (proto) => {
    const own = Object.getOwnPropertyDescriptor(proto, 'src');
    Object.defineProperty(proto, 'src', {
      configurable: true, enumerable: own.enumerable, get: own.get,
      set(value) { own.set.call(this, mapped(value)); }
    });
  };
  hook(HTMLMediaElement.prototype);
  hook(HTMLSourceElement.prototype);
  Element.prototype.setAttribute = function (name, value) {
    if ((isMedia(this) || this instanceof HTMLSourceElement) &&
        String(name).toLowerCase() === 'src') {
      value = mapped(value);
    }
    return setAttribute.call(this, name, value);
  };
  const fix = (node) => {
    if (!(isMedia(node) || isSource(node))) return;
    const value = node.getAttribute('src');
    if (value === null) return;
    const target = mapped(value);
    if (target === value) return;
    setAttribute.call(node, 'src', target);
    // A <source> is only looked at again when its element reloads.
    if (isSource(node)) node.parentNode.load();
  };
  const walk = (node) => {
    if (!(node instanceof Element)) return;
    fix(node);
    node.querySelectorAll('audio, video, source').forEach(fix);
  };
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') fix(record.target);
      else record.addedNodes.forEach(walk);
    }
  }).observe(document, { childList: true, subtree: true, attributes: true,
                         attributeFilter: ['src'] });
})();
)js";

}  // namespace

std::string MediaRedirectScript(const std::string& sourcePrefix) {
  // The placeholder occurs once in kScript, inside a single-quoted script string, so the prefix
  // ends up as that string's value.
  std::string script = kScript;
  const std::string mark = "@PREFIX@";
  // find returns the first and only mark, so one replace is enough. The prefix is inserted as it
  // stands, with no escaping.
  script.replace(script.find(mark), mark.size(), sourcePrefix);
  return script;
}

}  // namespace Orv::Adapter
