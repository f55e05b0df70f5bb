// Called once with the ten natives, in this order; gives back the callback invoker.
(function(sendMessage, setMessageCallback, openFile,
    openFileCallback, removeMessageCallback, createGuid, getExePath, getAppConfig, getHomeUrl,
    setRpkPwd) {
  var apply = Reflect.apply, wellFormed = String.prototype.toWellFormed;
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
  return function(callback, self, text) { return apply(callback, self, [text]); };
})
