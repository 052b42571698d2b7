#ifndef INSTALL_ACTION_H
#define INSTALL_ACTION_H

#include <string>

#include "fetch/tinybind.h"

class Package;

// One step of an extension package's "actions" elements. Made by create,
// which loads it; perform may run any number of times and returns 0 for
// success, otherwise the failure code.
class Action {
public:
    virtual ~Action() {}
    virtual int load(const tinybind::ElementHandle& element, Package* package) = 0;
    virtual int perform() = 0;

    // An "actions" or "execute" element as a loaded step; null for any other
    // element name (the caller decides what that means).
    static Action* create(const tinybind::ElementHandle& element, Package* package);
};

// What every step has: its display name, its element as compact text for
// failure messages, its package (whose properties feed substitutions) and
// whether a failure ends the enclosing sequence.
class BaseAction : public Action {
public:
    int load(const tinybind::ElementHandle& element, Package* package) override;

    // The text with the package's property references substituted.
    std::string evaluate(const std::string& text) const;

    const std::string& getDisplayName() const { return displayName; }
    const std::string& getElementText() const { return elementText; }
    bool isCritical() const { return critical; }

protected:
    std::string displayName;
    std::string elementText;
    Package* package = nullptr;
    bool critical = true;
};

// A step's result as failure messages show it: decimal, then the 32-bit
// form in hexadecimal, "256(0x00000100)".
std::string failureCode(int result);

#endif
