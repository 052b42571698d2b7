#ifndef UPDATES_SELFUPGRADE_H
#define UPDATES_SELFUPGRADE_H

class SourceUrl;

// Replaces the running program with a newer published version of itself.
class SelfUpgrade {
public:
    // Raised while reading the catalog when the program is too old for it.
    class NeedSelfUpgrade {};

    // Fetches the required version of the program and its digest into the
    // cache directory, checks them and makes the program executable.
    static void downloadNewVersion(const SourceUrl& source);
};

#endif
