#ifndef UPDATES_MICROUPDATECOMPONENTS_H
#define UPDATES_MICROUPDATECOMPONENTS_H

#include <memory>
#include <string>

class Build;

// What the micro-update manager reads and marks of the component tree: the
// base component of each product. The component manager's adapter answers
// from the real tree; a test's small tree works as well.
class MicroUpdateComponents {
public:
    class Component {
    public:
        virtual ~Component();
        virtual std::string getName() const = 0;
        virtual std::string getDescription() const = 0;
        // The build the component was loaded from; its release carries the
        // product version.
        virtual std::shared_ptr<Build> getBuild() const = 0;
        // Both raise an internal error while the installation state has not
        // been worked out.
        virtual std::string getInstalledVersion() const = 0;
        virtual std::string getAvailableVersion() const = 0;
        virtual bool willBeInstalledOrUpgraded() const = 0;
        virtual void setMicroUpdateAvailable() = 0;
    };

    virtual ~MicroUpdateComponents();
    // The product's base component; never null: a tree without a component
    // of the product raises an error.
    virtual Component* getBaseComponent(const std::string& productId) const = 0;
};

#endif
