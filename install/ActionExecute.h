#ifndef INSTALL_ACTIONEXECUTE_H
#define INSTALL_ACTIONEXECUTE_H

#include <string>

#include "install/Action.h"

// An "execute" element: runs a program with its command line through the
// shell and returns the raw wait status (exit code 1 gives 256).
class Action_Execute : public BaseAction {
public:
    int load(const tinybind::ElementHandle& element, Package* package) override;
    int perform() override;

private:
    std::string commandLine;
    std::string program;
    std::string workingDir;
    std::string context;
    std::string arch;
};

#endif
