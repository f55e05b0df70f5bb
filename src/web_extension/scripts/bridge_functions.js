// Called once with the ten natives and sendRequests, in this order; gives back the callback
// invoker, whose `queue` holds the requests not yet handed over.
(function(sendMessage, setMessageCallback, openFile,
    openFileCallback, removeMessageCallback, createGuid, getExePath, getAppConfig, getHomeUrl,
    setRpkPwd, sendRequests) {
  var global = this, apply = Reflect.apply, wellFormed = String.prototype.toWellFormed;
  var split = String.prototype.split, substring = String.prototype.substring;
  var toNumber = Number, toText = String;
  var resolved = Promise.resolve(), then = Promise.prototype.then;
  var later = typeof queueMicrotask === 'function' ? queueMicrotask : null;
  // A lone surrogate has no UTF-8 form: it becomes U+FFFD, as the wire needs.
  function w(value) { return typeof value === 'string' ? apply(wellFormed, value, []) : value; }
  function text(value) { return typeof value === 'string' ? apply(wellFormed, value, []) : ''; }
  // The first request of a script task goes at once; the later ones wait here until the task
  // ends (or the document goes, when the native side takes them): one crossing into native code
  // carries them all, in order. `texts` is every request's four texts joined; `lengths` their
  // UTF-16 lengths, each followed by a comma.
  var queue = {texts: '', lengths: '', count: 0}, busy = false;
  function handOver() {
    if (queue.count === 0) return;
    var texts = queue.texts, lengths = queue.lengths;
    queue.texts = '';
    queue.lengths = '';
    queue.count = 0;
    sendRequests(texts, lengths);
  }
  function endTask() {
    busy = false;
    handOver();
  }
  cef.message.sendMessage = function(uid, pluginKey, actionKey, args) {
    uid = text(uid); pluginKey = text(pluginKey); actionKey = text(actionKey); args = text(args);
    if (busy) {
      queue.texts += uid + pluginKey + actionKey + args;
      queue.lengths += uid.length + ',' + pluginKey.length + ',' + actionKey.length + ',' +
          args.length + ',';
      queue.count++;
      return;
    }
    busy = true;
    if (later) apply(later, global, [endTask]);
    else apply(then, resolved, [endTask]);
    sendMessage(uid, pluginKey, actionKey, args);
  };
  // What the other natives send to the program goes after the requests made before.
  cef.message.setMessageCallback = function(uid, callback) {
    return setMessageCallback(w(uid), callback);
  };
  cef.message.openFile = function(uid, pluginKey, actionKey, args) {
    handOver();
    return openFile(w(uid));
  };
  cef.message.openFileCallback = function(uid, callback) {
    return openFileCallback(w(uid), callback);
  };
  cef.message.removeMessageCallback = function(uid) { return removeMessageCallback(w(uid)); };
  cef.message.createGuid = function() { return createGuid(); };
  cef.message.getExePath = function() { return getExePath(); };
  cef.message.getAppConfig = function() { return getAppConfig(); };
  cef.message.getHomeUrl = function() { return getHomeUrl(); };
  cef.message.setRpkPwd = function(pwd) {
    handOver();
    return setRpkPwd(w(pwd));
  };
  var invoke = function(callback, self, text) { return apply(callback, self, [text]); };
  invoke.queue = queue;
  // Runs the callback once for each of the texts cut from `joined` by `lengths` (UTF-16 units,
  // comma-separated), in order; stops after a call that changed the registry (`state.changed`),
  // so the rest go by the registry again. What a call throws is added to `state.errors`, a line
  // each. Gives the count of texts it ran.
  invoke.batch = function(callback, self, joined, lengths, state) {
    var cuts = apply(split, lengths, [',']), at = 0;
    // Reflect.apply copies its list: one list each serves every call.
    var range = [0, 0], argument = [''];
    for (var i = 0; i < cuts.length; i++) {
      var end = at + toNumber(cuts[i]);
      range[0] = at;
      range[1] = end;
      argument[0] = apply(substring, joined, range);
      try {
        apply(callback, self, argument);
      } catch (e) {
        try { state.errors += toText(e) + '\n'; } catch (f) { state.errors += '?\n'; }
      }
      at = end;
      if (state.changed) return i + 1;
    }
    return cuts.length;
  };
  return invoke;
})
