/*
 * Prints black-list reasons: operator<< calls the virtual print, so each kind of Reason writes its
 * own text.
 */
#include "packages/Reason.h"

#include "packages/Package.h"

std::ostream& operator<<(std::ostream& out, const Reason& reason)
{
    reason.print(out);
    return out;
}

void ReasonUnresolved::print(std::ostream& out) const
{
    out << "dependency '" << *dependency << "' is unresolved";
}

void ReasonClash::print(std::ostream& out) const
{
    out << *first << " is conflicting with newly installed " << *second;
}
