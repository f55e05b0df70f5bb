// Called once with the ten natives, in this order; gives back the callback invoker.
(function(sendMessage, setMessageCallback, openFile,
    openFileCallback, removeMessageCallback, createGuid, getExePath, getAppConfig, getHomeUrl,
    setRpkPwd) {
  var apply = Reflect.apply, wellFormed = String.prototype.toWellFormed;
  var split = String.prototype.split, substring = String.prototype.substring;
  var toNumber = Number, toText = String;
  // A lone surrogate has no UTF-8 form: it becomes U+FFFD, as the wire needs.
  function w(value) { return typeof value === 'string' ? apply(wellFormed, value, []) : value; }
  cef.message.sendMessage = function(uid, pluginKey, actionKey, args) {
    return sendMessage(w(uid), w(pluginKey), w(actionKey), w(args));
  };
  cef.message.setMessageCallback = function(uid, callback) {
    return setMessageCallback(w(uid), callback);
  };
  cef.message.openFile = function(uid, pluginKey, actionKey, args) { return openFile(w(uid)); };
  cef.message.openFileCallback = function(uid, callback) {
    return openFileCallback(w(uid), callback);
  };
  cef.message.removeMessageCallback = function(uid) { return removeMessageCallback(w(uid)); };
  cef.message.createGuid = function() { return createGuid(); };
  cef.message.getExePath = function() { return getExePath(); };
  cef.message.getAppConfig = function() { return getAppConfig(); };
  cef.message.getHomeUrl = function() { return getHomeUrl(); };
  cef.message.setRpkPwd = function(pwd) { return setRpkPwd(w(pwd)); };
  var invoke = function(callback, self, text) { return apply(callback, self, [text]); };
  // Runs the callback once for each of the texts cut from `joined` by `lengths` (UTF-16 units,
  // comma-separated), in order; stops after a call that changed the registry (`state.changed`),
  // so the rest go by the registry again. What a call throws is added to `state.errors`, a line
  // each. Gives the count of texts it ran.
  invoke.batch = function(callback, self, joined, lengths, state) {
    var cuts = apply(split, lengths, [',']), at = 0;
    for (var i = 0; i < cuts.length; i++) {
      var end = at + toNumber(cuts[i]);
      try {
        apply(callback, self, [apply(substring, joined, [at, end])]);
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
