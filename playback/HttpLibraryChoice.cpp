#include "playback/HttpLibraryChoice.h"

#include <QtGlobal>
#include <dlfcn.h>

namespace quorin {

bool preferLibsoup2ForMedia()
{
    // Global, so GStreamer's lookup of an already loaded libsoup finds its symbols; the handle is
    // never closed, since GStreamer keeps using the library for the life of the process.
    static const bool loaded = [] {
        if (dlopen("libsoup-2.4.so.1", RTLD_NOW | RTLD_GLOBAL))
            return true;
        qWarning("libsoup 2.4 could not be loaded (%s); GStreamer's HTTP source uses its default.",
                 dlerror());
        return false;
    }();
    return loaded;
}

} // namespace quorin
