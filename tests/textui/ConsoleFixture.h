#ifndef TESTS_TEXTUI_CONSOLEFIXTURE_H
#define TESTS_TEXTUI_CONSOLEFIXTURE_H

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <sstream>
#include <string>

#include "common/Interruption.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "textui/TextConsole.h"

// The dialogs talk to a scripted console: what the operator types, the
// passwords typed at the terminal, and the screen as a text.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The running system, as the catalog fixtures' builds name it.
        Opsys::override_name = "Linux";
        Opsys::override_vendor = "CentOS";
        Opsys::override_version = "7";
        Opsys::override_arch = "x86_64";
        Log::reset();
        Log::stderr_level = -1;
        Log::file_level = 3;
        resetTermination();
        console.noClear = true;
        console.defaultSource = "https://updates.example/";
        previous = TextConsole::replace(&console);
    }
    void TearDown() override
    {
        TextConsole::replace(previous);
        resetTermination();
        Log::reset();
    }

    void type(const std::string& lines)
    {
        in.str(lines);
        in.clear();
        out.str("");
    }
    std::string screen() const { return out.str(); }
    static size_t count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    }

    // The text of the error that body raises, without its last line end;
    // "" when it raises none.
    static std::string failure(const std::function<void()>& body)
    {
        try {
            body();
        } catch (const error& e) {
            std::string text = e.getText();
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            return text;
        }
        return "";
    }

    std::istringstream in;
    std::ostringstream out;
    std::deque<std::string> passwords;
    TextConsole console{in, out, [this](std::string& line) {
                            if (passwords.empty())
                                return false;
                            line = passwords.front();
                            passwords.pop_front();
                            return true;
                        }};

private:
    TextConsole* previous = nullptr;
};

#endif
