/*
 * Decides whether a user name and password pass PAM, with the PAM calls kept out of the calling
 * process. A caller's check picks a service, goes through runPamHelper to the helper process, and
 * comes back as an outcome plus log records that are written here. On the helper's side
 * checkWithPam runs the PAM transaction, and pamConversation supplies the password whenever a
 * module prompts for it. Both sides share this source but not its memory, so a record noted in the
 * helper reaches the log only inside the answer.
 */
#include "webui/PasswordCheck.h"

#include <security/pam_appl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Text.h"
#include "webui/PamHelper.h"

namespace {

// In the helper, where there is no log, the check's records are kept here
// for the caller; elsewhere they go to the log.
std::vector<std::pair<int, std::string>>* keptRecords = nullptr;

void note(int level, const std::string& text)
{
    if (keptRecords)
        keptRecords->emplace_back(level, text);
    else
        Log::stream(level, true) << text;
}

// In milliseconds. Atomic, so a new deadline can be set while other threads start checks; a check
// already running keeps the value it was given.
std::atomic<long long> defaultDeadline{PASSWORD_CHECK_DEADLINE.count()};

}  // namespace

// The first match wins: with both files present the result is "system-auth". With neither it is
// "other", PAM's conventional fallback service.
std::string pamService(const std::string& configDir)
{
    for (const char* service : {"system-auth", "common-auth"})
        if (fileops::exists(configDir + "/" + service))
            return service;
    return "other";
}

// The password arrives through appData. On success the array and its strings pass to PAM, which
// releases them with free(), hence calloc and strdup here.
int pamConversation(int count, const pam_message** messages, pam_response** responses, void* appData)
{
    const char* password = static_cast<const char*>(appData);
    if (responses)
        *responses = nullptr;
    if (count <= 0)
        return PAM_CONV_ERR;
    // Zeroed, so a null resp means "no answer given" and the cleanup can tell which entries hold a
    // string.
    pam_response* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!answers) {
        note(0, "ERROR: PAM memory allocation error");
        return PAM_CONV_ERR;
    }
    int rc = PAM_SUCCESS;
    for (int i = 0; i < count; ++i) {
        const pam_message* message = messages[i];
        switch (message->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            if (password && !(answers[i].resp = strdup(password))) {
                note(0, "ERROR: PAM memory allocation error");
                // Cleanup then covers just the entries before this one. A failure at index 2 of 3
                // leaves count at 2, so entries 0 and 1 are wiped and freed; the rest are still
                // null.
                count = i;
                goto fail;
            }
            break;
        // Left unanswered: the password goes only to prompts that hide their input.
        case PAM_PROMPT_ECHO_ON:
        case PAM_BINARY_PROMPT:
            break;
        case PAM_ERROR_MSG:
            note(0, std::string("ERROR: PAM Error: ") + (message->msg ? message->msg : ""));
            break;
        case PAM_TEXT_INFO:
            note(0, std::string("Notice: PAM Message: ") + (message->msg ? message->msg : ""));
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

PamHelperAnswer checkWithPam(const std::string& service, const std::string& user, const std::string& password)
{
    PamHelperAnswer answer;
    // Points into a local, so both ways out reset it before returning.
    keptRecords = &answer.records;
    pam_conv conversation = {pamConversation, const_cast<char*>(password.c_str())};
    pam_handle_t* handle = nullptr;
    int rc = pam_start(service.c_str(), user.c_str(), &conversation, &handle);
    if (rc != PAM_SUCCESS) {
        answer.outcome = PamHelperAnswer::START_FAILED;
        answer.failure = "unable to start PAM facility " + service + ": " + std::to_string(rc) + " - " +
                         pam_strerror(handle, rc);
        keptRecords = nullptr;
        return answer;
    }
#ifdef PAM_FAIL_DELAY
    pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&noFailDelay));
#endif
    // This calls back into pamConversation, possibly several times.
    rc = pam_authenticate(handle, 0);
    const char* step = "pam_authenticate";
    // A right password is not enough: an expired or locked account stays out.
    if (rc == PAM_SUCCESS) {
        rc = pam_acct_mgmt(handle, 0);
        step = "pam_acct_mgmt";
    }
    if (rc != PAM_SUCCESS)
        note(2, std::string("DEBUG: ") + step + " failed. facility=" + service + ": " + std::to_string(rc) + " - " +
                    pam_strerror(handle, rc));
    // Any failure counts as refused, a module's own error as much as a wrong password; the record
    // above keeps the difference.
    answer.outcome = rc == PAM_SUCCESS ? PamHelperAnswer::ACCEPTED : PamHelperAnswer::REFUSED;
    // Comes after the last pam_strerror, since it ends the handle; rc tells the modules how the
    // transaction went. A failure other than PAM_SYSTEM_ERR overrides even an accepted password.
    int ended = pam_end(handle, rc);
    if (ended == PAM_SYSTEM_ERR)
        note(0, "ERROR: pam_end() return error");
    else if (ended != PAM_SUCCESS)
        answer.outcome = PamHelperAnswer::END_FAILED;
    keptRecords = nullptr;
    return answer;
}

PasswordCheckResult check_password(const char* user, const char* password, std::chrono::milliseconds deadline,
                                   const std::string& configDir, PamLane lane)
{
    std::string service = pamService(configDir);
    PamHelperAnswer answer = runPamHelper(user, password, service, deadline, lane);
    // Written before the outcome is looked at, so the records survive the throws below.
    for (const auto& record : answer.records)
        Log::stream(record.first, true) << record.second;
    switch (answer.outcome) {
    case PamHelperAnswer::ACCEPTED:
        return PASSWORD_ACCEPTED;
    case PamHelperAnswer::REFUSED:
        return PASSWORD_REFUSED;
    case PamHelperAnswer::TIMED_OUT:
        Log::stream(1, true) << "WARNING: the password check of facility " << service << " gave no answer within "
                             << deadline.count() << " ms and was stopped";
        return PASSWORD_CHECK_TIMED_OUT;
    case PamHelperAnswer::START_FAILED:
        throw error(ERR_SYSTEM, 1, 1, 3) << answer.failure;
    default:
        throw INTERNAL_ERROR();
    }
}

bool password_check(const char* user, const char* password, const std::string& configDir)
{
    switch (check_password(user, password, passwordCheckDeadline(), configDir)) {
    case PASSWORD_ACCEPTED:
        return true;
    case PASSWORD_REFUSED:
        return false;
    // A timeout is thrown rather than returned as false, so a check without a verdict isn't
    // mistaken for a wrong password.
    default:
        throw error(ERR_SYSTEM, 2, 1, 2) << text("web_password_check_timeout");
    }
}

void setPasswordCheckDeadline(std::chrono::milliseconds deadline)
{
    defaultDeadline = deadline.count();
}

std::chrono::milliseconds passwordCheckDeadline()
{
    return std::chrono::milliseconds(defaultDeadline.load());
}
