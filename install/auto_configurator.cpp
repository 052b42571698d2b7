#include "install/auto_configurator.h"

#include <memory>
#include <string>

#include "common/Log.h"
#include "common/error.h"

void auto_configurator::DummyConfigurator::reconfigure() {}

Installer* auto_configurator::DummyConfigurator::createInstaller(ComponentManager*)
{
    return nullptr;
}

Package* auto_configurator::DummyConfigurator::doGetAvailablePackage(const std::string&)
{
    return nullptr;
}

void auto_configurator::DummyConfigurator::doConfigureSystem() {}

void auto_configurator::DummyConfigurator::hook() {}

void auto_configurator::DummyConfigurator::doRestoreSystem() {}

auto_configurator::auto_configurator(SystemSpecificConfigurator* configurator_, bool restore_on_exit_)
    : configurator(configurator_ ? configurator_ : new DummyConfigurator), restore_on_exit(restore_on_exit_)
{
}

auto_configurator::~auto_configurator()
{
    if (restore_on_exit) {
        // The flow is ending, maybe unwinding: the restore must not throw
        // from here, but the operator has to learn that the package
        // manager's configuration may still hold this run's sources.
        try {
            configurator->restoreSystem();
        } catch (const error& e) {
            std::string text = e.getText();
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            Log::stream(1, true) << "Warning: can't restore the package manager's configuration: " << text;
        } catch (...) {
            Log::stream(1, true)
                << "Warning: can't restore the package manager's configuration: unexpected exception caught";
        }
    }
    delete configurator;
}

void auto_configurator::reset(SystemSpecificConfigurator* next)
{
    if (next == configurator)
        return;
    std::unique_ptr<SystemSpecificConfigurator> taken(next);
    if (restore_on_exit) {
        try {
            configurator->restoreSystem();
        } catch (...) {
            // Not taken: the caller keeps what it passed.
            taken.release();
            throw;
        }
    }
    if (!taken)
        taken.reset(new DummyConfigurator);
    delete configurator;
    configurator = taken.release();
}
