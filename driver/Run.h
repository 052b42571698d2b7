#ifndef DRIVER_RUN_H
#define DRIVER_RUN_H

#include <ctime>
#include <string>
#include <vector>

class Options;
class error;

namespace driver {

// The body of main: the driver inside the last handler; the exit code.
int runMain(int argc, char** argv);

// The main sequence: banner, root check, options, log, one-shot modes, the
// installer lock, the flow of the work mode. Ends only by throwing
// SystemExit or by ending the process.
[[noreturn]] void run(int argc, char** argv);

// Hands the run settings that lower layers read as process-wide values to
// them: the download retry count, the extension-catalog address and whether
// the program may upgrade itself.
void applyProcessSettings(const Options& options);

// A file missing (HTTP 404) on the default update server is the maker's
// fault: such an error gets the support need "need".
void markMakersFault(error& e);

// The start banner (program, version, build, start time and time zone, the
// command line with every password value masked), ending with a line end.
std::string startBanner(time_t start, const std::vector<std::string>& args);

// The arguments as the banner shows them, each followed by one blank: the
// values of password options, of --set-option, the password field of
// --add-source and the password of a URL's user information are masked.
std::string bannerArguments(const std::vector<std::string>& args);

// Reports the exception being handled (call it only inside a handler) as a
// failure of the flow, and leaves through the error exit routine;
// SystemExit passes on unchanged.
[[noreturn]] void reportFlowFailure();

// The status report on standard output: text or the XML status document.
void printStatus(int status, const std::string& text, const std::string& errorClass = "");

}  // namespace driver

#endif
