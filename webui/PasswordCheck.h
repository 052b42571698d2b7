#ifndef WEBUI_PASSWORDCHECK_H
#define WEBUI_PASSWORDCHECK_H

// The web login's password check through PAM.

#include <string>

#include "common/Constants.h"

struct pam_message;
struct pam_response;

// The PAM service: "system-auth" when the configuration directory holds
// that file, else "common-auth" when it holds that one, else "other".
std::string pamService(const std::string& configDir = PAM_CONFIG_DIR);

// True when PAM accepts the user's password and then the account itself
// (expired or locked accounts are refused). Neither text is ever logged.
// Throws error when PAM cannot be started.
bool password_check(const char* user, const char* password, const std::string& configDir = PAM_CONFIG_DIR);

// Answers PAM's hidden prompts with the password (appData).
int pamConversation(int count, const pam_message** messages, pam_response** responses, void* appData);

#endif
