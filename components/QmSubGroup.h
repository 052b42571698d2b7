#ifndef COMPONENTS_QMSUBGROUP_H
#define COMPONENTS_QMSUBGROUP_H

#include <memory>
#include <vector>

#include "components/QmGroup.h"

// An ordinary group: components and further groups, owned.
class QmSubGroup : public QmGroup {
public:
    QmSubGroup(const std::string& name, const std::string& description, const std::shared_ptr<Build>& build);

    // " " without children, the children's common mark, or "." when they differ.
    char getMark() const override;
    // "<+> DESCRIPTION // N of M components selected".
    std::string getDescription() const override;
    bool empty() const override;

    // Appends the node, reusing its owner when it has one.
    void addChild(QmCompNode* node);

    std::vector<std::shared_ptr<QmCompNode> > children;
};

#endif
