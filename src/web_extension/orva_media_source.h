#pragma once
// The GStreamer source element the engine's media player uses for "orva" URLs in this web
// process: a seekable byte source that reads the file piece by piece over the media road, so a
// store video plays from its own origin, with no listener, never held whole.
namespace Orv::WebProcess {

// Starts making the element known for "orva" URIs, on a thread of its own: initialising
// GStreamer takes a while, and pages without media never need it. Once per process.
void StartRegisteringOrvaMediaSource();
// Waits until the element is known (before a document can hold a media element); false when
// GStreamer cannot be initialised or registration never started.
bool OrvaMediaSourceRegistered();

}  // namespace Orv::WebProcess
