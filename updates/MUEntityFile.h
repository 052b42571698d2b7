#ifndef UPDATES_MUENTITYFILE_H
#define UPDATES_MUENTITYFILE_H

#include <string>
#include <vector>

#include "common/Constants.h"
#include "updates/MUEntity.h"

class FileFetcher;

// A file of a patch: new content from the update source, checked against
// its MD5 digest, put in place of the target (or created) through a
// temporary file in the target's directory and a rename.
class MUEntityFile : public MUEntity {
public:
    // The target must be an absolute path without "." or ".." components or
    // control characters, inside targetRoot; otherwise a repository-class
    // error. The fetcher is not owned.
    MUEntityFile(const FileFetcher* fetcher, const std::string& name, const std::string& target,
                 const std::string& md5, bool createNew,
                 const std::string& targetRoot = MU_PATCH_TARGET_ROOT);
    ~MUEntityFile() override;

    void setPermissions(const std::string& owner, const std::string& group, int setBits, int clearBits);

    void prepare() override;
    void apply() override;

    // Restores the SELinux contexts of every file replaced since the last
    // call and forgets them.
    static void restoreSecurityContexts(const std::string& program = RESTORECON_PATH,
                                        const std::string& fallback = RESTORECON_FALLBACK_PATH);
    // Targets replaced since the last restoration, in order.
    static std::vector<std::string> patchedFiles;

    const FileFetcher* fetcher;
    std::string name;
    std::string localPath;
    std::string target;
    std::string md5;
    bool createNew;
    std::string owner;
    std::string group;
    int setBits;
    int clearBits;
    int uid;
    int gid;
    int mode;
    std::string targetRoot;

private:
    void parseUnixPermissions();
    void replaceTarget();
    void checkTargetDirectory() const;
    std::string fetch() const;
};

#endif
