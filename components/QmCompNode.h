#ifndef COMPONENTS_QMCOMPNODE_H
#define COMPONENTS_QMCOMPNODE_H

#include <memory>
#include <string>

// A node of the component tree: a component or a group.
//
// Every node has exactly one owning control block. Containers that take a
// node (the manager's top level, a sub-group, a radio group, a tree edit)
// go through share(), which reuses that owner when there is one, so handing
// the same node to two places never makes two owners.
class QmCompNode : public std::enable_shared_from_this<QmCompNode> {
public:
    virtual ~QmCompNode();

    // One character: the node's status mark.
    virtual char getMark() const = 0;
    virtual std::string getDescription() const = 0;
    // The id of the product whose build the node belongs to.
    virtual std::string getProductId() const = 0;

    // The node's owner; a node that has none is adopted by a new one.
    static std::shared_ptr<QmCompNode> share(QmCompNode* node);
};

#endif
