#pragma once
// The GStreamer source element the engine's media player uses for "orva" URLs in this web
// process: a seekable byte source that reads the file piece by piece over the media road, so a
// store video plays from its own origin, with no listener, never held whole.
namespace Orv::WebProcess {

// Makes the element known for "orva" URIs (initialising GStreamer if nobody has yet). Once per
// process; false when GStreamer cannot be initialised.
bool RegisterOrvaMediaSource();

}  // namespace Orv::WebProcess
