#ifndef COMMON_ERROR_H
#define COMMON_ERROR_H

#include <deque>
#include <set>
#include <sstream>
#include <string>

// The program's one exception type. Text lines are printed last-added first,
// so context added by outer handlers precedes the text given at the throw.
class error {
public:
    std::deque<std::string> lines;
    int e_class;
    int rep;
    int sys;
    int supp;
    // 0: logged already, not again as "Error:"; 1: worth no error report;
    // FLAG_PACKAGE_STEP.
    std::set<int> flags;

    error();
    error(int e_class, int rep, int sys, int supp);
    error(const error&) = default;
    error& operator=(const error&) = default;
    virtual ~error();

    template <typename T>
    error& operator<<(const T& value)
    {
        std::ostringstream out;
        out << value;
        lines.back() += out.str();
        return *this;
    }
    error& operator<<(const char* text);
    error& operator<<(char* text) { return *this << static_cast<const char*>(text); }

    error& classify(int e_class, int rep, int sys, int supp);
    error& classifyFront(int e_class, int rep, int sys, int supp);
    error& newline();

    std::string getText() const;
    const char* className() const;
    std::string getReport() const;

private:
    void fillCodes(int e_class, int rep, int sys, int supp);
};

// Error classes.
enum {
    ERR_UNKNOWN = 0,
    ERR_REPOSITORY = 1,
    ERR_USER = 2,
    ERR_INTERNAL = 3,
    ERR_SYSTEM = 4,
    ERR_DEPENDENCIES = 5,
    ERR_PACKAGES = 6
};

// The failure came while packages were being resolved for installing or
// installed: only then does the report add the sentences about packages
// not installed and what to do (elsewhere it is the text alone).
enum { FLAG_PACKAGE_STEP = 2 };

// The program's revision, reported in internal errors and the banner.
extern const char* const PROGRAM_REVISION;

// error(3, 1, 1, 3) with the internal-error text naming file and line.
error internalError(const char* file, int line);

#define INTERNAL_ERROR() internalError(__FILE__, __LINE__)

#endif
