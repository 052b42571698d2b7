/*
 * Sums up its children for display: the mark and the selected count are worked out from the
 * children's own marks on each call, so no stored state has to follow a change below.
 */
#include "components/QmSubGroup.h"

#include <set>

QmSubGroup::QmSubGroup(const std::string& name_, const std::string& description_,
                       const std::shared_ptr<Build>& build_)
    : QmGroup(name_, description_, build_)
{
}

char QmSubGroup::getMark() const
{
    // The set merges equal marks: two '*' leave one entry and give '*', while '*' and ' ' leave
    // two and give '.'.
    std::set<char> marks;
    for (const std::shared_ptr<QmCompNode>& child : children)
        marks.insert(child->getMark());
    if (marks.empty())
        return ' ';
    return marks.size() == 1 ? *marks.begin() : '.';
}

std::string QmSubGroup::getDescription() const
{
    size_t selected = 0;
    // A nested group counts as one child, and as selected even when its mark is '.'.
    for (const std::shared_ptr<QmCompNode>& child : children)
        if (child->getMark() != ' ')
            ++selected;
    return "<+> " + description + " // " + std::to_string(selected) + " of " + std::to_string(children.size()) +
           " components selected";
}

bool QmSubGroup::empty() const
{
    return children.empty();
}

void QmSubGroup::addChild(QmCompNode* node)
{
    children.push_back(QmCompNode::share(node));
}
