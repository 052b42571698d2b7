#ifndef INSTALL_ACTIONSSEQUENCE_H
#define INSTALL_ACTIONSSEQUENCE_H

#include <string>
#include <vector>

#include "install/Action.h"

// An "actions" element: named steps run in order. A failing critical step
// ends the sequence with its result; a non-critical one is only reported.
class ActionsSequence : public BaseAction {
public:
    ActionsSequence() = default;
    ~ActionsSequence() override;
    ActionsSequence(const ActionsSequence&) = delete;
    ActionsSequence& operator=(const ActionsSequence&) = delete;

    int load(const tinybind::ElementHandle& element, Package* package) override;
    int perform() override;

    std::string getSequence() const { return sequence; }
    // Takes ownership of the step.
    int add(Action* action);

private:
    std::vector<Action*> actions;
    std::string sequence;
};

#endif
