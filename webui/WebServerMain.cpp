// The page server of the web interface is not part of this version: the
// child only keeps its place (the installer's start check and stop work on
// it) and serves nothing, so the back end is reached over its socket alone.
#include <unistd.h>

#include "common/Log.h"
#include "webui/WebServer.h"

int webServerMain(int port, const std::string&)
{
    Log::stream(1, true) << "Warning: the web pages on port " << port
                         << " are not served by this version; the back end answers on its socket only.";
    for (;;)
        ::pause();
}
