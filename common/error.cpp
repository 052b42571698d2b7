/*
 * Builds the exception's text and codes and turns them into a report. An error starts with one
 * empty line, and streamed text goes to the line at the back of the deque. Handlers on the way up
 * can add lines and supply codes that are still 0. getText reads the deque from back to front, and
 * getReport may then append catalog advice chosen by class, flags and codes.
 */
#include "error.h"

#include "messages/Messages.h"

const char* const PROGRAM_REVISION = "344946";

error::error() : e_class(0), rep(0), sys(0), supp(0)
{
    // The stream operators append to lines.back(), so the deque must never be empty.
    lines.push_back(std::string());
}

error::error(int e_class_, int rep_, int sys_, int supp_)
    : e_class(e_class_), rep(rep_), sys(sys_), supp(supp_)
{
    lines.push_back(std::string());
}

error::~error() {}

error& error::operator<<(const char* text)
{
    if (text)
        lines.back() += text;
    return *this;
}

void error::fillCodes(int e_class_, int rep_, int sys_, int supp_)
{
    // A code already set wins: (4,0,1,2) filled with (1,2,3,3) becomes (4,2,1,2).
    if (e_class == 0)
        e_class = e_class_;
    if (rep == 0)
        rep = rep_;
    if (sys == 0)
        sys = sys_;
    if (supp == 0)
        supp = supp_;
}

error& error::classify(int e_class_, int rep_, int sys_, int supp_)
{
    lines.push_back(std::string());
    fillCodes(e_class_, rep_, sys_, supp_);
    return *this;
}

error& error::classifyFront(int e_class_, int rep_, int sys_, int supp_)
{
    // The front line prints last, and later streamed text still goes to the back line, not to this
    // one.
    lines.push_front(std::string());
    fillCodes(e_class_, rep_, sys_, supp_);
    return *this;
}

error& error::newline()
{
    lines.push_back(std::string());
    return *this;
}

std::string error::getText() const
{
    std::string text;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        text += *it;
        text += "\n";
    }
    return text;
}

const char* error::className() const
{
    // The order must match the ERR_ constants, since e_class is the index.
    static const char* const names[] = {"unknown", "repository", "user",    "internal",
                                        "system",  "dependencies", "packages"};
    if (e_class < 0 || e_class > 6)
        return "e_class broken";
    return names[e_class];
}

std::string error::getReport() const
{
    std::string report = getText();
    if (e_class == ERR_USER)
        return report;
    Messages msg;
    // Outside a package step nothing was being installed: of the advice,
    // only the call for support is true there.
    if (!flags.count(FLAG_PACKAGE_STEP)) {
        if (supp == 3)
            report += "\n" + msg.getMessage("error_supp_need");
        return report;
    }
    static const char* const sysIds[] = {"error_sys_stable", "error_sys_unsure", "error_sys_broken"};
    // The range test guards the array index; a code of 0 adds no sentence.
    if (sys >= 1 && sys <= 3)
        report += msg.getMessage(sysIds[sys - 1]);
    if (rep == 2)
        report += "\n" + msg.getMessage("error_rep_again");
    static const char* const suppIds[] = {"error_supp_none", "error_supp_maybe", "error_supp_need"};
    if (supp >= 1 && supp <= 3)
        report += "\n" + msg.getMessage(suppIds[supp - 1]);
    return report;
}

error internalError(const char* file, int line)
{
    // Keeps only the name after the last slash: "src/a.cpp" becomes "a.cpp".
    const char* base = file;
    for (const char* p = file; *p; ++p)
        if (*p == '/')
            base = p + 1;
    error e(3, 1, 1, 3);
    e << "An internal error occurred in quill-o-mat, rev." << PROGRAM_REVISION << " " << base
      << ", line " << line << ".";
    return e;
}
