#ifndef TESTS_SUPPORT_ERRORTEXT_H
#define TESTS_SUPPORT_ERRORTEXT_H

#include <functional>
#include <string>

#include "common/error.h"

// The text of the error the call raises, "(no error)" when it returns.
inline std::string errorText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const error& e) {
        return e.getText();
    }
    return "(no error)";
}

#endif
