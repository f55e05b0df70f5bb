#pragma once
// One document's script context as the bridge knows it: which page and frame it belongs to and
// the helper that runs its callbacks. The bridge's functions keep it; once the document has
// gone it is released and they do nothing more. Web process main thread only.
#include <cstdint>

#include "web_extension/js_value_ref.h"

namespace Orv::WebProcess {

struct ScriptContext {
  uint64_t id = 0;       // unique in the process; never reused
  uint64_t pageId = 0;   // the engine's page id: one per browser
  uint64_t frameId = 0;  // the engine's frame id
  bool released = false;
  // Runs a callback with a given `this`; made before the document's scripts ran, so a page
  // that replaces Reflect.apply or Function.prototype.call changes nothing here. Dropped on
  // release, which also lets the document's objects go.
  // Its `handOver()` sends the requests the document's script has not handed over yet.
  JsValueRef invoker;
  JsValueRef batch;       // the invoker's `batch`: runs a callback for each text of a batch
  JsValueRef batchState;  // the invoker's `state`: how the running batch stands
  JsValueRef settle;      // the invoker's `settle`: runs the document's microtasks now
  // `undefined` of the document, held so that every undefined crossing the script boundary
  // (what the natives and most callbacks return) finds its wrapper made rather than making one.
  JsValueRef undefinedValue;
};

}  // namespace Orv::WebProcess
