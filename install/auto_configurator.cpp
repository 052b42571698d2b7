/*
 * Holds one configurator through a flow and sends every undo of the system configuration through
 * restoreNow, where the restored flag turns a repeated call into a no-op. That flag speaks only
 * for the configurator held now, so reset and abandon clear it when they swap the pointer. The
 * destructor goes through restoreOrWarn, which logs a failure instead of throwing it.
 */
#include "install/auto_configurator.h"

#include <memory>
#include <string>

#include "common/Log.h"
#include "common/error.h"
#include "messages/Text.h"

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
    // The flow is ending, maybe unwinding: the restore must not throw
    // from here, but the operator has to learn that the package
    // manager's configuration may still hold this run's sources.
    restoreOrWarn();
    delete configurator;
}

void auto_configurator::reset(SystemSpecificConfigurator* next)
{
    // Going on with the held object would delete it and then keep the dangling pointer.
    if (next == configurator)
        return;
    std::unique_ptr<SystemSpecificConfigurator> taken(next);
    try {
        restoreNow();
    } catch (...) {
        // Not taken: the caller keeps what it passed.
        taken.release();
        throw;
    }
    if (!taken)
        taken.reset(new DummyConfigurator);
    delete configurator;
    configurator = taken.release();
    restored = false;
}

void auto_configurator::restoreNow()
{
    if (!restore_on_exit || restored)
        return;
    configurator->restoreSystem();
    // Set only once restoreSystem has returned, so a throw leaves the flag false.
    restored = true;
}

void auto_configurator::restoreOrWarn()
{
    try {
        restoreNow();
    } catch (const error& e) {
        Log::stream(0, true) << restoreWarning(e.getText());
    } catch (...) {
        Log::stream(0, true) << restoreWarning("unexpected exception caught");
    }
}

void auto_configurator::abandon()
{
    // Allocated before the delete: if this throws, the old configurator is still held and intact.
    std::unique_ptr<SystemSpecificConfigurator> dummy(new DummyConfigurator);
    delete configurator;
    configurator = dummy.release();
    restored = false;
}

std::string auto_configurator::restoreWarning(const std::string& reason)
{
    std::string text = reason;
    // Strips newlines and blanks in any mix: "disk full \n" becomes "disk full", and a reason of
    // nothing else ends empty.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return formatText("warn_sysconf_not_restored", {text});
}
