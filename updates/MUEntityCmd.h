#ifndef UPDATES_MUENTITYCMD_H
#define UPDATES_MUENTITYCMD_H

#include <string>

#include "updates/MUEntity.h"

// A shell command of a patch, run as root when the patch is applied.
class MUEntityCmd : public MUEntity {
public:
    explicit MUEntityCmd(const std::string& cmd);
    ~MUEntityCmd() override;

    void prepare() override;
    // Applied when the command exits with 0, failed otherwise; output on
    // standard error with exit 0 only earns a warning in the log.
    void apply() override;

    std::string cmd;
};

#endif
