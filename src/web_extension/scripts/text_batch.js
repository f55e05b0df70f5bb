// Several texts carried across the script boundary in one crossing: the texts joined into one,
// and beside them the UTF-16 length of each, in decimal and followed by a comma ("3,0,12,").
// web_extension/text_batch.h is the same format on the native side. Made once per document
// before its own scripts run, so what they change in the built-ins changes nothing here.
(function() {
  var apply = Reflect.apply, indexOf = String.prototype.indexOf;
  var substring = String.prototype.substring, toNumber = Number;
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
      // Reflect.apply copies its list: one list each serves every call.
      var comma = [',', 0], range = [0, 0], at = 0, count = 0;
      for (;;) {
        var end = apply(indexOf, lengths, comma);
        if (end < 0) return count;
        range[0] = comma[1];
        range[1] = end;
        var units = toNumber(apply(substring, lengths, range));
        comma[1] = end + 1;
        range[0] = at;
        range[1] = at + units;
        at += units;
        count++;
        if (each(apply(substring, texts, range))) return count;
      }
    }
  };
})()
