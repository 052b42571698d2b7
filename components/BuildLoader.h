#ifndef COMPONENTS_BUILDLOADER_H
#define COMPONENTS_BUILDLOADER_H

#include <memory>

#include "common/error.h"

class Build;
class BuildInfFile;
class InstTypesData;

class BuildLoader {
public:
    // A release that cannot be loaded.
    class ErrLoadRelease : public error {
    public:
        ErrLoadRelease() : error() {}
        ErrLoadRelease(int e_class, int rep, int sys, int supp) : error(e_class, rep, sys, supp) {}
    };

    // Records the installation types of a build installed afresh: the
    // declared ones, then "Full" unless declared, then always "Custom".
    static void loadInstTypes(const std::shared_ptr<Build>& build, const BuildInfFile& info,
                              InstTypesData& types);
};

#endif
