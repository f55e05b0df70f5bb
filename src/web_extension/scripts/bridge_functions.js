// Called once per document with `natives` (every native of the bridge under its own name, from
// the natives' one table) and `batch` (text_batch.js); gives back the callback invoker.
(function(natives, batch) {
  var global = this, apply = Reflect.apply, wellFormed = String.prototype.toWellFormed;
  var toText = String;
  var resolved = Promise.resolve(), then = Promise.prototype.then;
  var later = typeof queueMicrotask === 'function' ? queueMicrotask : null;
  // A lone surrogate has no UTF-8 form: it becomes U+FFFD, as the wire needs.
  function w(value) { return typeof value === 'string' ? apply(wellFormed, value, []) : value; }
  function text(value) { return typeof value === 'string' ? apply(wellFormed, value, []) : ''; }
  // The first request of a script task goes at once; the later ones wait here until the task
  // ends (or the document goes, when the native side asks for them): one crossing into native
  // code carries them all, in order, four texts each.
  var queue = batch.empty(), busy = false;
  function handOver() {
    if (queue.count === 0) return;
    var full = queue;
    queue = batch.empty();
    natives.sendRequests(full.texts, full.lengths);
  }
  function endTask() {
    busy = false;
    handOver();
  }
  cef.message.sendMessage = function(uid, pluginKey, actionKey, args) {
    uid = text(uid); pluginKey = text(pluginKey); actionKey = text(actionKey); args = text(args);
    if (busy) {
      batch.add(queue, uid);
      batch.add(queue, pluginKey);
      batch.add(queue, actionKey);
      batch.add(queue, args);
      return;
    }
    busy = true;
    if (later) apply(later, global, [endTask]);
    else apply(then, resolved, [endTask]);
    natives.sendMessage(uid, pluginKey, actionKey, args);
  };
  // What the other natives send to the program goes after the requests made before.
  cef.message.setMessageCallback = function(uid, callback) {
    return natives.setMessageCallback(w(uid), callback);
  };
  cef.message.openFile = function(uid, pluginKey, actionKey, args) {
    handOver();
    return natives.openFile(w(uid));
  };
  cef.message.openFileCallback = function(uid, callback) {
    return natives.openFileCallback(w(uid), callback);
  };
  cef.message.removeMessageCallback = function(uid) {
    return natives.removeMessageCallback(w(uid));
  };
  cef.message.createGuid = function() { return natives.createGuid(); };
  cef.message.getExePath = function() { return natives.getExePath(); };
  cef.message.getAppConfig = function() { return natives.getAppConfig(); };
  cef.message.getHomeUrl = function() { return natives.getHomeUrl(); };
  cef.message.setRpkPwd = function(pwd) {
    handOver();
    return natives.setRpkPwd(w(pwd));
  };
  var invoke = function(callback, self, text) { return apply(callback, self, [text]); };
  invoke.handOver = handOver;
  // Runs the document's microtasks now: the engine runs them when a listener it called returns,
  // as after any callback of its own. Without it, what the callbacks left for later (the
  // continuation of an awaited answer) waits for a later turn of the engine's loop.
  // A context without the DOM (no EventTarget) has no such tasks.
  var settler = null, settled = null, dispatch = null;
  if (typeof EventTarget === 'function' && typeof Event === 'function') {
    settler = new EventTarget();
    settled = new Event('settle');
    dispatch = EventTarget.prototype.dispatchEvent;
    apply(EventTarget.prototype.addEventListener, settler, ['settle', function() {}]);
  }
  invoke.settle = function() {
    if (settler) apply(dispatch, settler, [settled]);
  };
  // The running batch's state: `changed` is set by the native side when the registry changes;
  // `errors` gets a line for each call that threw.
  var state = {changed: false, errors: ''};
  invoke.state = state;
  // Runs the callback once for each text of the batch (`joined`, `lengths`), in order (when
  // `listed`, `callback` is a list holding the callback of each text); stops after a call that
  // changed the registry, so the rest go by the registry again. Gives the count of texts it
  // ran, negated when a call threw (the lines are in state.errors).
  invoke.batch = function(callback, self, joined, lengths, listed) {
    state.changed = false;
    state.errors = '';
    var argument = [''], at = 0;
    var count = batch.cut(joined, lengths, function(piece) {
      argument[0] = piece;
      try {
        apply(listed === true ? callback[at++] : callback, self, argument);
      } catch (e) {
        try { state.errors += toText(e) + '\n'; } catch (f) { state.errors += '?\n'; }
      }
      return state.changed;
    });
    return state.errors === '' ? count : -count;
  };
  return invoke;
})
