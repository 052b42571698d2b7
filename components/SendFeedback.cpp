#include "components/SendFeedback.h"

#include <atomic>

namespace {

// The web interface's installation thread reads it while the loop may load.
std::atomic<bool> send_feedback{false};

}  // namespace

void setSendFeedback(bool flag)
{
    send_feedback = flag;
}

bool getSendFeedback()
{
    return send_feedback;
}
