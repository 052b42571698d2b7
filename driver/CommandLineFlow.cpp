// The flow of the work mode "command line": one command, no questions.
#include "common/Progress.h"
#include "driver/ExitRoutines.h"
#include "driver/Flows.h"
#include "driver/Options.h"
#include "reports/Feedback.h"
#include "reports/StatusServer.h"

namespace driver {

namespace {

// The feedback commands end the run before anything is prepared.
void runFeedbackCommand(const Options& options)
{
    switch (options.command) {
    case Options::CMD_ENABLE_FEEDBACK:
        setFeedbackState(true);
        break;
    case Options::CMD_DISABLE_FEEDBACK:
        setFeedbackState(false);
        break;
    case Options::CMD_SET_FEEDBACK_PRODUCT:
        writeFeedbackProduct(options.feedbackProduct);
        break;
    case Options::CMD_SET_FEEDBACK_GROUP:
        writeFeedbackGroupId(options.feedbackGroupId);
        break;
    default:
        return;
    }
    exitWithSuccess();
}

}  // namespace

void work_command_line()
{
    const Options& options = Options::instance();
    Progress progress;
    StatusServer::start(options.statusCookie);
    runFeedbackCommand(options);
    enableFeedbackByDefault();
    missingFlow(__FILE__, __LINE__, "command-line installation");
}

}  // namespace driver
