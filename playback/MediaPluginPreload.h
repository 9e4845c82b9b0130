#pragma once

#include <atomic>

namespace quorin {

// Loads the GStreamer plugins a lecture's pipeline is made of (the HLS demuxers, the transport
// stream demuxer, the H.264 and AAC parsers and decoders, the HTTP source, the converters), so that
// the first lecture of the process does not wait for them: the first pipeline otherwise opens each
// plugin's library and registers its elements on its own streaming threads, the decoders' library
// alone registering every codec it knows, while the lecture's picture waits; then decodes a picture
// of two frames through the transport stream demuxer, the H.264 parser and decoder, so that the
// decoder's own one-time set-ups are done too. Blocking; meant for a
// thread of its own at idle. GStreamer is reached through the library already installed for Qt
// Multimedia's backend; without it nothing happens. Ends early, between two plugins, once `stop`
// is set. Returns how many of those elements it loaded.
int preloadMediaPlugins(const std::atomic_bool &stop);

} // namespace quorin
