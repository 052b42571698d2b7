#ifndef WEBUI_PASSWORDCHECK_H
#define WEBUI_PASSWORDCHECK_H

// The web login's password check through PAM.

#include <chrono>
#include <string>

#include "common/Constants.h"
#include "webui/PamHelper.h"

struct pam_message;
struct pam_response;

// The PAM service: "system-auth" when the configuration directory holds
// that file, else "common-auth" when it holds that one, else "other".
std::string pamService(const std::string& configDir = PAM_CONFIG_DIR);

enum PasswordCheckResult { PASSWORD_ACCEPTED, PASSWORD_REFUSED, PASSWORD_CHECK_TIMED_OUT };

// Accepted when PAM accepts the user's password and then the account itself
// (expired or locked accounts are refused). Neither text is ever logged.
// PAM runs in the lane's helper process (webui/PamHelper.h); one that has
// not answered by the deadline is killed and the check timed out. A name or
// password too long for the helper is refused unchecked. Throws error when
// PAM cannot be started.
PasswordCheckResult check_password(const char* user, const char* password, std::chrono::milliseconds deadline,
                                   const std::string& configDir = PAM_CONFIG_DIR, PamLane lane = PAM_UNTRUSTED);

// The check with the default deadline: true when accepted; throws error
// when it timed out.
bool password_check(const char* user, const char* password, const std::string& configDir = PAM_CONFIG_DIR);

// The default deadline, and a shorter one for tests.
constexpr std::chrono::milliseconds PASSWORD_CHECK_DEADLINE{10000};
void setPasswordCheckDeadline(std::chrono::milliseconds deadline);
std::chrono::milliseconds passwordCheckDeadline();

// Answers PAM's hidden prompts with the password (appData).
int pamConversation(int count, const pam_message** messages, pam_response** responses, void* appData);

#endif
