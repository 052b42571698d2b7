/*
 * Runs one program through the shell and reports how it ended. load keeps the attributes as
 * written, and perform substitutes the package's properties anew on each run. perform then starts
 * the child, gathers both of its output streams, logs them and hands the status back to the
 * enclosing sequence.
 */
#include "install/ActionExecute.h"

#include <tinyxml.h>

#include <sstream>
#include <vector>

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/TimeUtils.h"
#include "packages/Package.h"
#include "common/ErrorReportLog.h"

int Action_Execute::load(const tinybind::ElementHandle& element, Package* package_)
{
    BaseAction::load(element, package_);
    // getAttribute raises tinybind::err when the attribute is missing, so these two are required;
    // the three below fall back to an empty text.
    program = tinybind::getAttribute(element.element, "program");
    commandLine = tinybind::getAttribute(element.element, "command-line");
    workingDir = tinybind::getAttributeOrEmpty(element, "working-dir");
    context = tinybind::getAttributeOrEmpty(element, "context");
    arch = tinybind::getAttributeOrEmpty(element, "arch");
    return 0;
}

int Action_Execute::perform()
{
    // The command line is shell syntax written by the package's author; the
    // property values in it come from outside and go in as quoted words.
    const std::string args = package ? package->evaluateShellWords(commandLine) : commandLine;
    const std::string prog = evaluate(program);
    const std::string dir = evaluate(workingDir);
    const std::string description = "program='" + program + "', command-line='" + args + "', working-dir='" + dir +
                                    "', context='" + context + "', arch='" + arch + "'";
    Stopwatch watch;
    watch.start();
    std::ostringstream out;
    std::ostringstream err;
    // The program is quoted as one shell word, so blanks in its path hold together. args stays
    // unquoted because the shell has to split and interpret it.
    ChildProcess child = ChildProcess::createInDir(shellQuote(prog) + " " + args, nullptr, &out, &err, dir);
    const int status = runChildProcess(child, false);
    std::string output = out.str();
    if (!err.str().empty())
        output += "\nSTDERR:" + err.str();
    // The log keeps a child's output without its control characters.
    output = Log::stream::strip_control(output.data(), output.size());
    std::ostringstream seconds;
    seconds << watch.elapsed();
    Log::stream(2, true) << "Package action: Execute, package: " << (package ? package->getName() : "")
                         << ", exec time: " << seconds.str() << " sec. desc: " << description << ", output='"
                         << output << "'";
    if (status == 0)
        return 0;
    ErrorReportLog(0) << prog << " " << args << " failed with error " << failureCode(status) << ". Output: " << output
                      << "\n";
    // The status goes up unchanged: ActionsSequence compares it with 0 and prints it through
    // failureCode.
    return status;
}
