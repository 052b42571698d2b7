#ifndef COMPONENTS_SENDFEEDBACK_H
#define COMPONENTS_SENDFEEDBACK_H

// Whether the loaded build asks for customer feedback ("send_feedback" of
// its build information); false until the build loader sets it.
void setSendFeedback(bool flag);
bool getSendFeedback();

#endif
