#ifndef INSTALL_AUTO_CONFIGURATOR_H
#define INSTALL_AUTO_CONFIGURATOR_H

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
    // Restores when flagged and deletes; never throws. A failed restore is logged.
    ~auto_configurator();
    auto_configurator(const auto_configurator&) = delete;
    auto_configurator& operator=(const auto_configurator&) = delete;

    // Replaces the held configurator (null: a new dummy), restoring the old
    // one first when flagged. A failed restore passes to the caller and
    // leaves the old configurator held; the new one is then not taken.
    void reset(SystemSpecificConfigurator* configurator);

    SystemSpecificConfigurator* get() const { return configurator; }
    SystemSpecificConfigurator* operator->() const { return configurator; }

private:
    SystemSpecificConfigurator* configurator;
    bool restore_on_exit;
};

#endif
