#pragma once
// Which back end the window, input and audio services run on, chosen once
// per process from the environment variable ZEM_BACKEND:
//
//   unset, empty or "real"  the toolkit's windows and events, the sound
//                           server's devices
//   "null"                  no display and no sound server: windows that
//                           count the frames they are asked to draw and
//                           tick on request (platform/window/null_window.h),
//                           input that comes only from scripted events
//                           (zem::input::injectEvent), one audio device that
//                           counts the samples it is given
//                           (zem::audio::nullSamplesPlayed)
//
// Any other value is warned about once and taken as "real". The choice is
// read at the first call and kept: the services never change back ends while
// they run. Any thread.

namespace zem::backend {

enum class Kind { Real, Null };

Kind selected();
inline bool isNull() { return selected() == Kind::Null; }

// What a value of ZEM_BACKEND selects; `known` false for an unknown value
// (taken as real).
Kind kindOf(const char *value, bool *known);

}  // namespace zem::backend
