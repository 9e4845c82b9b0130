#include "testsupport/RealPlayerEnvironment.h"

#include "playback/HttpLibraryChoice.h"

#include <QByteArray>
#include <QtGlobal>

namespace quorin::test {

void prepareRealPlayerEnvironment()
{
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "GST_DEBUG"})
        qunsetenv(name);
    qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("gstreamer"));
    // As the application does, for the players a test makes without a stream controller.
    (void)quorin::preferLibsoup2ForMedia();
}

} // namespace quorin::test
