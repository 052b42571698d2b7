#include "webui/PasswordCheck.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"

std::string pamService(const std::string& configDir)
{
    for (const char* service : {"system-auth", "common-auth"})
        if (fileops::exists(configDir + "/" + service))
            return service;
    return "other";
}

int pamConversation(int count, const pam_message** messages, pam_response** responses, void* appData)
{
    const char* password = static_cast<const char*>(appData);
    if (responses)
        *responses = nullptr;
    if (count <= 0)
        return PAM_CONV_ERR;
    pam_response* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!answers) {
        Log::stream(0, true) << "ERROR: PAM memory allocation error";
        return PAM_CONV_ERR;
    }
    int rc = PAM_SUCCESS;
    for (int i = 0; i < count; ++i) {
        const pam_message* message = messages[i];
        switch (message->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            if (password && !(answers[i].resp = strdup(password))) {
                Log::stream(0, true) << "ERROR: PAM memory allocation error";
                count = i;
                goto fail;
            }
            break;
        case PAM_PROMPT_ECHO_ON:
        case PAM_BINARY_PROMPT:
            break;
        case PAM_ERROR_MSG:
            Log::stream(0, true) << "ERROR: PAM Error: " << message->msg;
            break;
        case PAM_TEXT_INFO:
            Log::stream(0, true) << "Notice: PAM Message: " << message->msg;
            break;
        default:
            count = i;
            goto fail;
        }
    }
    // Modules that only tell something may not ask for the answers back.
    if (!responses)
        goto release;
    *responses = answers;
    return PAM_SUCCESS;

fail:
    rc = PAM_CONV_ERR;
release:
    for (int i = 0; i < count; ++i)
        if (answers[i].resp) {
            // The copy of the password goes with its memory.
            explicit_bzero(answers[i].resp, std::strlen(answers[i].resp));
            std::free(answers[i].resp);
        }
    std::free(answers);
    return rc;
}

namespace {

// Called by Linux-PAM in place of its sleep after a failure: the login
// throttle slows the guesses, and a sleep here would hold up every login
// checked after this one.
void noFailDelay(int, unsigned, void*) {}

}  // namespace

bool password_check(const char* user, const char* password, const std::string& configDir)
{
    std::string service = pamService(configDir);
    pam_conv conversation = {pamConversation, const_cast<char*>(password)};
    pam_handle_t* handle = nullptr;
    int rc = pam_start(service.c_str(), user, &conversation, &handle);
    if (rc != PAM_SUCCESS)
        throw error(ERR_SYSTEM, 1, 1, 3) << "unable to start PAM facility " << service << ": " << rc << " - "
                                         << pam_strerror(handle, rc);
#ifdef PAM_FAIL_DELAY
    pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&noFailDelay));
#endif
    rc = pam_authenticate(handle, 0);
    const char* step = "pam_authenticate";
    // A right password is not enough: an expired or locked account stays out.
    if (rc == PAM_SUCCESS) {
        rc = pam_acct_mgmt(handle, 0);
        step = "pam_acct_mgmt";
    }
    if (rc != PAM_SUCCESS)
        Log::stream(2, true) << "DEBUG: " << step << " failed. facility=" << service << ": " << rc << " - "
                             << pam_strerror(handle, rc);
    bool accepted = rc == PAM_SUCCESS;
    int ended = pam_end(handle, rc);
    if (ended == PAM_SUCCESS)
        return accepted;
    if (ended == PAM_SYSTEM_ERR) {
        Log::stream(0, true) << "ERROR: pam_end() return error";
        return accepted;
    }
    throw INTERNAL_ERROR();
}
