#ifndef INSTALL_AUTO_CONFIGURATOR_H
#define INSTALL_AUTO_CONFIGURATOR_H

#include <string>

#include "install/SystemSpecificConfigurator.h"

// Owns the active configurator of a flow and is never empty: a do-nothing
// configurator stands in while there is none. When asked to, it undoes the
// package manager's configuration before it lets go of a configurator.
class auto_configurator {
public:
    class DummyConfigurator : public SystemSpecificConfigurator {
    public:
        void reconfigure() override;
        Installer* createInstaller(ComponentManager* componentManager) override;

    protected:
        Package* doGetAvailablePackage(const std::string& name) override;
        void doConfigureSystem() override;
        void hook() override;
        void doRestoreSystem() override;
    };

    // Takes ownership of `configurator`; null means a new dummy.
    auto_configurator(SystemSpecificConfigurator* configurator, bool restore_on_exit);
    // Restores when flagged and not done yet, and deletes; never throws.
    // A failed restore is shown to the operator.
    ~auto_configurator();
    auto_configurator(const auto_configurator&) = delete;
    auto_configurator& operator=(const auto_configurator&) = delete;

    // Replaces the held configurator (null: a new dummy), restoring the old
    // one first when flagged and not done yet. A failed restore passes to
    // the caller and leaves the old configurator held; the new one is then
    // not taken.
    void reset(SystemSpecificConfigurator* configurator);

    // Restores the held configurator now, when flagged; a later reset or
    // the end does not do it again. A failure passes on and leaves the
    // restore owed, to be tried again by the next reset or the end.
    void restoreNow();
    // The same, never throwing: a failure is shown to the operator.
    void restoreOrWarn();
    // Lets go of the held configurator without restoring it (a new dummy
    // in its place): for a caller that has told the operator about a
    // restore that failed and goes on.
    void abandon();

    // The operator's warning that the package manager's configuration may
    // still hold the run's sources; `reason` names the file.
    static std::string restoreWarning(const std::string& reason);

    SystemSpecificConfigurator* get() const { return configurator; }
    SystemSpecificConfigurator* operator->() const { return configurator; }

private:
    SystemSpecificConfigurator* configurator;
    bool restore_on_exit;
    bool restored = false;
};

#endif
