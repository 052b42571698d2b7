// Flows this version of the program does not have yet. Choosing one ends the
// run with an internal error that names it, never with a pretended success.
#include "common/error.h"
#include "driver/Flows.h"

namespace driver {

[[noreturn]] void missingFlow(const char* file, int line, const char* flow)
{
    error e = internalError(file, line);
    e.newline() << "The " << flow << " is not available in this version of Tarvo Installer.";
    throw e;
}

void web_ui()
{
    missingFlow(__FILE__, __LINE__, "web interface");
}

}  // namespace driver
