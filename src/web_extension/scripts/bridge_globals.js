// The global and its two members, kept when a script put them there before.
var cef;if(!cef)cef={};if(!cef.message)cef.message={};if(!cef.fs)cef.fs={};
