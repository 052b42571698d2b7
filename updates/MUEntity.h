#ifndef UPDATES_MUENTITY_H
#define UPDATES_MUENTITY_H

// One item of a micro-update patch. Every item of a patch is prepared
// before any of them is applied; the patch counts its items by status.
class MUEntity {
public:
    enum Status { NOT_PREPARED = 0, PREPARED = 1, SKIPPED = 2, FAILED = 3, APPLIED = 4 };

    MUEntity() : status(NOT_PREPARED) {}
    virtual ~MUEntity();
    MUEntity(const MUEntity&) = delete;
    MUEntity& operator=(const MUEntity&) = delete;

    virtual void prepare() = 0;
    virtual void apply() = 0;

    int status;
};

#endif
