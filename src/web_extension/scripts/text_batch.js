// Several texts carried across the script boundary in one crossing: the texts joined into one,
// and beside them the UTF-16 length of each, in decimal and followed by a comma ("3,0,12,").
// web_extension/text_batch.h is the same format on the native side. Made once per document
// before its own scripts run, so what they change in the built-ins changes nothing here.
(function() {
  var apply = Reflect.apply, split = String.prototype.split;
  var substring = String.prototype.substring, comma = [','];
  return {
    // A batch to add to: `texts`, `lengths`, `count`.
    empty: function() { return {texts: '', lengths: '', count: 0}; },
    add: function(batch, text) {
      batch.texts += text;
      batch.lengths += text.length + ',';
      batch.count++;
    },
    // Calls each(text) for the texts of the batch in order, until one call gives true. Gives
    // the count of calls.
    cut: function(texts, lengths, each) {
      // The lengths split once, not searched for each text: a flood's batches hold hundreds.
      // Reflect.apply copies its list: one list serves every call.
      var units = apply(split, lengths, comma), last = units.length - 1;
      var range = [0, 0], at = 0;
      for (var i = 0; i < last; i++) {
        range[0] = at;
        at += +units[i];
        range[1] = at;
        if (each(apply(substring, texts, range))) return i + 1;
      }
      return last;
    }
  };
})()
