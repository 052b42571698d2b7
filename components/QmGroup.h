#ifndef COMPONENTS_QMGROUP_H
#define COMPONENTS_QMGROUP_H

#include <memory>
#include <string>

#include "components/QmCompNode.h"

class Build;

// A named group of the component tree, defined by one build.
class QmGroup : public QmCompNode {
public:
    QmGroup(const std::string& name, const std::string& description, const std::shared_ptr<Build>& build);

    std::string getDescription() const override;
    std::string getProductId() const override;
    virtual bool empty() const = 0;

    std::shared_ptr<Build> getBuild() const { return build; }

    std::string name;
    std::string description;
    std::shared_ptr<Build> build;
};

// The product id of a build: that of its release's product, empty when the
// build is not attached to one.
std::string productIdOf(const std::shared_ptr<Build>& build);

#endif
