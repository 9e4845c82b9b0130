#pragma once

namespace quorin {

// Makes GStreamer's HTTP elements use libsoup 2.4 in this process. GStreamer loads libsoup itself
// and takes whichever major version is already in the process, else libsoup 3 first. With libsoup
// 3, tearing a stream down while its HTTP source is mid-read (a stop or a new source while the
// proxy still sends a segment) crashes now and then in libsoup's session thread as it closes the
// input stream; with libsoup 2.4 the same teardowns do not. Call it before the first media player
// is made: once GStreamer has loaded a libsoup, the choice is fixed for the process. Returns false
// (and GStreamer keeps its own choice) when libsoup 2.4 is not installed.
bool preferLibsoup2ForMedia();

} // namespace quorin
