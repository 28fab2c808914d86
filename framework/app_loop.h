#pragma once
// The event loop's two entry points that the toolkit half of the app service
// (app_toolkit.cc) needs. That half is a library of its own, so that code
// using only the log, the loop and composition states links no toolkit.

namespace zem::app {

// Serves the main queue from the default GLib context, once; work queued
// before then is picked up.
void attachMainQueueSource();
// From now on the event loop iterates a context of its own, which none of
// the toolkit's sources are attached to (once).
void useOwnContext();

}  // namespace zem::app
