#ifndef COMPONENTS_COMPONENTMANAGER_H
#define COMPONENTS_COMPONENTMANAGER_H

class QmCompNode;
class QmComponent;
class QmRadioGroup;
class QmSubGroup;
class Repository;
class SystemSpecificConfigurator;

// Holds the component tree of the loaded builds; visitors walk it.
class ComponentManager {
public:
    // A walk over the tree. By the convention of this subsystem a visitor
    // collects during the walk and does its final work in its destructor.
    class Visitor {
    public:
        virtual void visitComponent(QmComponent* component) = 0;
        // Never called by the walk.
        virtual void visitNode(QmCompNode* node);
        virtual void enterRadioGroup(QmRadioGroup* group);
        virtual void enterSubGroup(QmSubGroup* group);
        virtual void leaveSubGroup(QmSubGroup* group);
        virtual void leaveRadioGroup(QmRadioGroup* group);
        virtual ~Visitor();
    };

    // Works out the installed state of every component it visits.
    class CheckInstalled : public Visitor {
    public:
        // Announces the progress step "checking_comps_status" and logs it.
        CheckInstalled(Repository* repository, SystemSpecificConfigurator* configurator);
        void visitComponent(QmComponent* component) override;

    private:
        Repository* repository;
        SystemSpecificConfigurator* configurator;
    };
};

#endif
