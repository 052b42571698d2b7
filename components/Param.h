#ifndef COMPONENTS_PARAM_H
#define COMPONENTS_PARAM_H

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/checked_pointer.h"

class QmComponent;
class TiXmlElement;

// One typed value a component asks of the operator. All values are texts;
// setValue is the only way a value enters a setting.
class Param {
public:
    enum { REGULAR = 0, SECURE = 1, DETECTABLE = 2 };

    Param(QmComponent* component, const std::string& id);
    virtual ~Param();
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    virtual const char* getType() const = 0;
    virtual bool isSet() const;
    // Whether the text is an acceptable value.
    virtual bool validate(const std::string& text) = 0;
    // Keeps an accepted text as the value.
    virtual void store(const std::string& text);

    void setTexts(const std::string& name, const std::string& description,
                  const std::string& errorMessage);
    void setDefault(const std::string& text);
    // Nothing detects a current value yet: the declaration is not kept.
    void setDetection(const TiXmlElement* readSettingValue, bool lock);
    void addComponent(QmComponent* component);
    const std::vector<checked_pointer<QmComponent> >& getComponents() const;
    bool belongsTo(const QmComponent* component) const;
    // Hands the setting, and every sub-setting, from one component over to
    // another (the one that replaced it in the tree).
    virtual void replaceComponent(const QmComponent* from, QmComponent* to);

    // Validates and, when accepted, stores the text; a read-only setting
    // raises an internal error and stays untouched.
    bool setValue(const std::string& text);
    // The value, else the expanded default, else the empty text.
    std::string getValue() const;
    // The default with its bracketed references filled in; an internal
    // error when there is none.
    std::string getDefault() const;
    std::string getErrorText() const;
    // True once a component that declared it is already on the system.
    bool is_readonly() const;
    // True when a declaring component will be neither installed nor upgraded.
    bool hasSkippedComponent() const;
    // A password, or a setting declared secure: its value stays out of logs,
    // error texts, options.ini and defaults of other settings.
    bool isConfidential() const;

    const std::string& getId() const { return id; }
    // The stored value, without the default's fallback.
    const std::string& getStoredValue() const { return value; }
    // The last text handed in; kept empty for a confidential setting so a
    // refused password is never shown back.
    const std::string& getEnteredText() const { return enteredText; }
    const std::string& getValidationMessage() const { return validationMessage; }
    bool hasDefault() const { return hasDefaultValue; }
    bool isValid() const { return valid; }
    // Whether a valid text was ever stored (not the branch-aware isSet).
    bool holdsValue() const { return !unset; }
    const std::string& getName() const { return name; }
    const std::string& getDescription() const { return description; }
    const std::string& getErrorMessage() const { return errorMessage; }
    int getBehaviour() const { return behaviour; }
    void setBehaviour(int b) { behaviour = b; }

protected:
    std::string value;
    std::string enteredText;
    std::string validationMessage;
    std::string id;
    std::string defaultText;
    bool hasDefaultValue;
    bool valid;
    std::vector<checked_pointer<QmComponent> > components;
    std::string name;
    std::string description;
    std::string errorMessage;
    bool unset;
    int behaviour;
};

typedef std::shared_ptr<Param> ParamPtr;
typedef std::list<ParamPtr> ParamList;

// The base of the kinds whose value opens dependent sub-settings.
class SubParams : public Param {
public:
    SubParams(QmComponent* component, const std::string& id);
    ~SubParams() override;

    // Set when it holds a value and, when that value has a branch, every
    // sub-setting of that branch is set.
    bool isSet() const override;

    void addToBranch(const std::string& value, const ParamPtr& setting);
    std::vector<std::string> getBranchValues() const;
    ParamList getBranch(const std::string& value) const;
    void replaceComponent(const QmComponent* from, QmComponent* to) override;

protected:
    std::map<std::string, ParamList> branches;
};

#endif
