/*
 * Keeps the feedback decision and two related text values as files in one directory, and answers
 * whether feedback may be sent. The presence of a flag file is the state; its content is not read.
 * isFeedbackAllowed combines the build's own setting, the flags on disk and a default that lives
 * only in this process.
 */
#include "reports/Feedback.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include "common/Constants.h"
#include "common/StringUtils.h"
#include "common/fileops.h"
#include "components/SendFeedback.h"

namespace {

// Not written to disk, so it ends with the process; atomic, so threads can set and read it without
// a lock.
std::atomic<bool> enabled_by_default{false};

std::string inFeedbackDirectory(const char* name)
{
    return std::string(FEEDBACK_DIRECTORY) + "/" + name;
}

void writeValue(const std::string& path, const std::string& value)
{
    fileops::create_directory(FEEDBACK_DIRECTORY);
    // Mode 0644 lets other users read the value while only the owner may write it.
    fileops::replace_file(path, value, 0644);
}

}  // namespace

std::string feedbackEnabledFile()
{
    return inFeedbackDirectory("feedback-enabled");
}

std::string feedbackDisabledFile()
{
    return inFeedbackDirectory("feedback-disabled");
}

std::string feedbackProductFile()
{
    return inFeedbackDirectory("feedback-product");
}

std::string feedbackGroupIdFile()
{
    return inFeedbackDirectory("feedback-group-id");
}

int feedbackState()
{
    if (fileops::exists(feedbackDisabledFile()))
        return FEEDBACK_DISABLED;
    if (fileops::exists(feedbackEnabledFile()))
        return FEEDBACK_ENABLED;
    return FEEDBACK_UNDECIDED;
}

bool isFeedbackEnabled()
{
    return feedbackState() == FEEDBACK_ENABLED;
}

bool isFeedbackUndecided()
{
    return feedbackState() == FEEDBACK_UNDECIDED;
}

void setFeedbackState(bool enable)
{
    if (!fileops::exists(FEEDBACK_DIRECTORY))
        fileops::create_directory(FEEDBACK_DIRECTORY);
    // The new flag is in place before the old one goes, so no moment reads
    // as undecided; disabled wins while both exist.
    if (enable) {
        fileops::remove(feedbackDisabledFile());
        fileops::touch(feedbackEnabledFile());
    } else {
        fileops::touch(feedbackDisabledFile());
        fileops::remove(feedbackEnabledFile());
    }
}

void enableFeedbackByDefault()
{
    enabled_by_default = true;
}

bool isFeedbackAllowed()
{
    if (!getSendFeedback())
        return false;
    // The flags are read once for both comparisons. The default counts only for an undecided
    // customer and does not override a refusal.
    int state = feedbackState();
    return state == FEEDBACK_ENABLED || (state == FEEDBACK_UNDECIDED && enabled_by_default);
}

void writeFeedbackProduct(const std::string& value)
{
    writeValue(feedbackProductFile(), value);
}

void writeFeedbackGroupId(const std::string& value)
{
    writeValue(feedbackGroupIdFile(), value);
}

std::string readFeedbackProduct()
{
    std::ifstream in(feedbackProductFile(), std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened leaves the text empty, which gives the fallback name, as does
    // one holding only white space.
    if (in)
        text << in.rdbuf();
    std::string product = text.str();
    product = trim(product);
    return product.empty() ? "tarvo" : product;
}
