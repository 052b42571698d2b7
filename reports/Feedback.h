#ifndef REPORTS_FEEDBACK_H
#define REPORTS_FEEDBACK_H

#include <string>

// The customer's decision on error reports for the maker, kept in flag
// files under /var/quintarel so that every later run and front end sees it.
// Each query reads the file system again.

enum { FEEDBACK_ENABLED = 0, FEEDBACK_DISABLED = 1, FEEDBACK_UNDECIDED = 2 };

// 1 when the disabled flag exists, else 0 when the enabled flag exists, else 2.
int feedbackState();
bool isFeedbackEnabled();
bool isFeedbackUndecided();

// Records the decision; file errors ("err_mkdir", "err_rmfile2",
// "err_filewrite1") pass to the caller.
void setFeedbackState(bool enable);

// Unattended runs count an undecided customer as agreeing.
void enableFeedbackByDefault();

// The loaded build asks for feedback, and the customer agreed or is
// undecided while feedback is enabled by default.
bool isFeedbackAllowed();

// The value's bytes exactly, replacing the file; failures raise error.
void writeFeedbackProduct(const std::string& value);
void writeFeedbackGroupId(const std::string& value);

// The feedback product without surrounding white space, "tarvo" when none.
std::string readFeedbackProduct();

// Paths of the four files.
std::string feedbackEnabledFile();
std::string feedbackDisabledFile();
std::string feedbackProductFile();
std::string feedbackGroupIdFile();

#endif
