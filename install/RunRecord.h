#ifndef INSTALL_RUNRECORD_H
#define INSTALL_RUNRECORD_H

#include <set>
#include <string>
#include <vector>

#include "common/Constants.h"

namespace Bootstrapper {
class Action;
}

// The root-only note that an installation run is changing the system: the
// products and components it installs, the phase it is in, the bootstrap
// actions it has finished and the parameters files it exported. It is
// written before the first lasting change and removed after the last step,
// so a run that finds one knows that an earlier run was cut short (killed,
// stopped, or failed) and must go through the installation again.
//
// The file: one "key=value" line each, keys product (id, a blank, release
// version), component (product id, a blank, name), phase, done (a digest
// of a finished action), file (a parameters file the run created).
class RunRecord {
public:
    struct Component {
        std::string productId;
        std::string name;
        bool operator<(const Component& other) const
        {
            return productId != other.productId ? productId < other.productId : name < other.name;
        }
    };

    explicit RunRecord(const std::string& path = RUN_RECORD_PATH);
    // Leaves the file as it is unless the run was marked complete.
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // Reads what an earlier run left; false when there is nothing. An
    // unreadable record counts as one that names nothing but was there.
    bool load();
    bool found() const { return foundEarlier; }

    // Adds this run's products and components to what an earlier run left
    // and writes the file; a failure is an error (class system), raised
    // before anything on the system has changed. Makes this the current
    // record that the bootstrap actions report to.
    void begin(const std::vector<std::pair<std::string, std::string> >& products,
               const std::vector<Component>& components);
    // Later updates are logged when they fail: the run goes on.
    void setPhase(const std::string& phase);
    void markDone(const Bootstrapper::Action& action);
    bool isDone(const Bootstrapper::Action& action) const;
    // After a phase's rollback that phase has to run again: the marks of
    // its actions go, written out before the undo begins.
    void forgetDone(const std::vector<const Bootstrapper::Action*>& actions);
    // The files this run's parameters are in now; those it no longer names
    // were removed and are dropped from the record.
    void setParameterFiles(const std::vector<std::string>& files);

    // The parameters files an earlier run left, removed; returns their paths.
    std::vector<std::string> removeParameterFiles();

    // The whole installation has been done: the destructor removes the file.
    void complete() { completed = true; }

    const std::set<std::pair<std::string, std::string> >& getProducts() const { return products; }
    const std::set<Component>& getComponents() const { return components; }
    const std::string& getPhase() const { return phase; }

    // The record that the running installation reports to, or null.
    static RunRecord* current();

    // A digest that names an action across runs.
    static std::string actionKey(const Bootstrapper::Action& action);

private:
    void save(bool mustSucceed);

    std::string path;
    bool foundEarlier = false;
    bool completed = false;
    bool begun = false;
    std::set<std::pair<std::string, std::string> > products;
    std::set<Component> components;
    std::string phase;
    std::set<std::string> done;
    std::vector<std::string> files;
};

#endif
