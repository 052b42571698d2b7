#ifndef COMPONENTS_PARAMKINDS_H
#define COMPONENTS_PARAMKINDS_H

// The kinds of component settings. They are small and share their checks,
// so they live together rather than one pair of files each.

#include <string>
#include <utility>
#include <vector>

#include "components/Param.h"

// Every validating kind refuses control characters (line feeds included)
// before it looks at anything else.
bool hasControlCharacters(const std::string& text);

class ParamBool : public SubParams {
public:
    ParamBool(QmComponent* component, const std::string& id);
    const char* getType() const override { return "boolean"; }
    bool validate(const std::string& text) override;
    // Stores "true" or "false".
    void store(const std::string& text) override;
};

class ParamEnum : public SubParams {
public:
    typedef std::vector<std::pair<std::string, std::string> > choices_t;  // id, display name

    ParamEnum(QmComponent* component, const std::string& id);
    const char* getType() const override { return "enum"; }
    bool validate(const std::string& text) override;
    void setChoices(const choices_t& list) { choices = list; }
    const choices_t& getChoices() const { return choices; }

private:
    choices_t choices;
};

class ParamPath : public Param {
public:
    ParamPath(QmComponent* component, const std::string& id, bool exists);
    const char* getType() const override { return "path"; }
    bool validate(const std::string& text) override;
    // Trailing slashes are dropped.
    void store(const std::string& text) override;
    bool mustExist() const { return exists; }

private:
    bool exists;
};

class ParamUrl : public Param {
public:
    ParamUrl(QmComponent* component, const std::string& id);
    const char* getType() const override { return "url"; }
    bool validate(const std::string& text) override;
};

class ParamHostname : public Param {
public:
    ParamHostname(QmComponent* component, const std::string& id);
    const char* getType() const override { return "host-name"; }
    bool validate(const std::string& text) override;
};

class ParamDomain : public Param {
public:
    ParamDomain(QmComponent* component, const std::string& id);
    const char* getType() const override { return "domain-name"; }
    bool validate(const std::string& text) override;
};

class ParamEmail : public Param {
public:
    ParamEmail(QmComponent* component, const std::string& id);
    const char* getType() const override { return "email"; }
    bool validate(const std::string& text) override;
};

class ParamInteger : public Param {
public:
    ParamInteger(QmComponent* component, const std::string& id, const std::string& min,
                 const std::string& max);
    const char* getType() const override { return "integer"; }
    bool validate(const std::string& text) override;
    // Stores the number in its plain decimal form ("+007" becomes "7").
    void store(const std::string& text) override;

private:
    std::string min;
    std::string max;
};

class ParamFloat : public Param {
public:
    ParamFloat(QmComponent* component, const std::string& id, const std::string& min,
               const std::string& max);
    const char* getType() const override { return "float"; }
    bool validate(const std::string& text) override;

private:
    std::string min;
    std::string max;
};

class ParamString : public Param {
public:
    ParamString(QmComponent* component, const std::string& id, const std::string& minLength,
                const std::string& maxLength, const std::string& regex);
    const char* getType() const override { return "string"; }
    bool validate(const std::string& text) override;

private:
    std::string minLength;
    std::string maxLength;
    std::string regex;
};

class ParamPassword : public Param {
public:
    ParamPassword(QmComponent* component, const std::string& id, const std::string& minLength,
                  const std::string& maxLength, const std::string& regex,
                  const std::string& validateWithLogin);
    const char* getType() const override { return "password"; }
    bool validate(const std::string& text) override;

private:
    std::string minLength;
    std::string maxLength;
    std::string regex;
    // Kept from the declaration; nothing checks a password against a login.
    std::string validateWithLogin;
};

// A group of settings shown together; all groups share one id.
class ParamGroup : public SubParams {
public:
    explicit ParamGroup(QmComponent* component);
    const char* getType() const override { return "__group_no_type__doh1Oolo__"; }
    bool validate(const std::string&) override { return true; }
};

// A text to show; never loaded nor saved.
class ParamStatic : public Param {
public:
    ParamStatic(QmComponent* component, const std::string& id) : Param(component, id) {}
    const char* getType() const override { return "static-text"; }
    bool validate(const std::string&) override { return true; }
};

// Not shown; never loaded nor saved.
class ParamHidden : public Param {
public:
    ParamHidden(QmComponent* component, const std::string& id) : Param(component, id) {}
    const char* getType() const override { return "__type_hidden__tei9Rae9__"; }
    bool validate(const std::string&) override { return true; }
};

#endif
