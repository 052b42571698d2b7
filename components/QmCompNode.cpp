/*
 * Returns a node's live shared owner through its weak self-reference, creating one only when none
 * exists.
 */
#include "components/QmCompNode.h"

QmCompNode::~QmCompNode() {}

std::shared_ptr<QmCompNode> QmCompNode::share(QmCompNode* node)
{
    if (!node)
        return std::shared_ptr<QmCompNode>();
    std::shared_ptr<QmCompNode> owner = node->weak_from_this().lock();
    if (!owner)
        owner.reset(node);
    return owner;
}
