#ifndef DRIVER_FLOWS_H
#define DRIVER_FLOWS_H

#include <string>

namespace driver {

// The flows of the work modes. Each works on the process state the driver
// set up (options, log, lock, proxy environment, signal handler), reports
// success by returning and failure by throwing; it may end the run itself
// through the exit routines.
void work_interactive();   // the text wizard
// The command line; returns what a run that ended well still warns of
// (empty: nothing), for the status document.
std::string work_command_line();
std::string web_ui();      // the web-interface command loop; what it ended with
void mirror();             // mirroring of releases (deprecated)

// Ends the run with an internal error naming a flow this version lacks.
[[noreturn]] void missingFlow(const char* file, int line, const char* flow);

}  // namespace driver

#endif
