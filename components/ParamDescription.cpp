// Reading the settings description of a component in the build file.

#include <cctype>

#include <tinyxml.h>

#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/ParamKinds.h"
#include "components/ParamManager.h"
#include "messages/Messages.h"

namespace {

error descriptionError()
{
    return error(ERR_REPOSITORY, 1, 1, 3);
}

std::string attribute(const TiXmlElement* element, const char* name)
{
    return tinybind::getAttributeOrEmpty(element, name);
}

// Picks the nested declarations out of children that also include names, descriptions and choices,
// which create would refuse as unsupported tags.
bool isDeclaration(const TiXmlElement* element)
{
    std::string tag = element->Value();
    return tag == "group" || tag == "setting";
}

}  // namespace

// Top-level children are passed on unfiltered, so an unknown tag directly below settingsElement
// raises an error. The empty parent makes create put them into the manager's own list.
void ParamManager::createComponentSettings(QmComponent* component, const TiXmlElement* settingsElement)
{
    for (const TiXmlElement* child = settingsElement->FirstChildElement(); child;
         child = child->NextSiblingElement())
        create(component, child, ParamPtr(), std::string());
}

// Builds one declaration, links it, then recurses into its children. For a boolean "ssl"
// containing an integer "port", "ssl" goes into settings first, then the nested call puts "port"
// into the "true" branch of "ssl". Nested settings are reachable only through their owner, not
// through the settings list.
void ParamManager::create(QmComponent* component, const TiXmlElement* element, const ParamPtr& parent,
                          const std::string& branchValue)
{
    std::string tag = element->Value();
    ParamPtr setting;
    if (tag == "group") {
        setting = std::make_shared<ParamGroup>(component);
        // A group takes only its description from the element; fixed placeholders fill the name
        // and the error message.
        setting->setTexts("__group_cant_have_name__", get_localized_text_from_subnode(element, "description"),
                          "__group_cant_have_errmsg__");
    } else if (tag == "setting") {
        setting = createSetting(component, element);
    } else {
        throw descriptionError() << "Unsupported tag <" << tag << "> in config.";
    }

    if (parent) {
        SubParams* owner = dynamic_cast<SubParams*>(parent.get());
        // The recursion below is reached only for SubParams kinds, so a parent of another kind is
        // an internal error and not a mistake in the description.
        if (!owner)
            throw INTERNAL_ERROR();
        owner->addToBranch(branchValue, setting);
    } else {
        settings.push_back(setting);
        Log::stream(3, true) << "ParamManager::create: push back " << setting->getId();
    }

    // Kinds without branches end here, and declarations nested in them are not read.
    if (!dynamic_cast<SubParams*>(setting.get()))
        return;
    std::string type = attribute(element, "type");
    if (type == "enum") {
        for (const TiXmlElement* choice = element->FirstChildElement("choice"); choice;
             choice = choice->NextSiblingElement("choice")) {
            // The choice id is the branch key and must equal the value the setting will hold. A
            // choice without declarations creates no branch, so SubParams::isSet asks for nothing
            // beyond the value.
            std::string value = attribute(choice, "id");
            for (const TiXmlElement* child = choice->FirstChildElement(); child;
                 child = child->NextSiblingElement())
                if (isDeclaration(child))
                    create(component, child, setting, value);
        }
        // Declarations placed directly under an enum, outside its choices, are not read.
        return;
    }
    // Sub-settings of a boolean belong to "true", so "false" finds no branch and needs none of
    // them. The other kinds put all their children under one common key.
    std::string value = type == "boolean" ? "true" : "";
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        if (isDeclaration(child))
            create(component, child, setting, value);
}

// Builds and configures a setting without registering it; create does that afterwards, so an error
// thrown here leaves the settings list and the parent's branches without a half-made entry.
ParamPtr ParamManager::createSetting(QmComponent* component, const TiXmlElement* element)
{
    if (std::string(element->Value()) != "setting")
        throw INTERNAL_ERROR();
    std::string id = attribute(element, "id");
    std::string type = attribute(element, "type");
    // The id starts a line of options.ini and of the parameters file: a
    // line feed must not pass, as it would for a per-line match.
    bool valid = !id.empty();
    // The loop variable is unsigned because isalnum is undefined for negative values, which a
    // plain char can give for bytes above 0x7F. "db_port-2" passes, while "db.port" and an empty
    // id are refused.
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != '_' && c != '-')
            valid = false;
    if (!valid) {
        std::string shown;
        for (unsigned char c : id)
            shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
        // Control characters were replaced above to keep the message on one line: an id of "a", a
        // line feed and "b" is shown as "a?b".
        throw descriptionError() << "ERROR: invalid '<setting id=' in config: '" << shown << "'";
    }
    std::string name = get_localized_text_from_subnode(element, "name");
    std::string description = get_localized_text_from_subnode(element, "description");
    std::string errorMessage = get_localized_text_from_subnode(element, "error-message");

    ParamPtr setting;
    if (type == "integer") {
        setting = std::make_shared<ParamInteger>(component, id, attribute(element, "min"),
                                                 attribute(element, "max"));
    } else if (type == "boolean") {
        setting = std::make_shared<ParamBool>(component, id);
    } else if (type == "string") {
        setting = std::make_shared<ParamString>(component, id, attribute(element, "min-length"),
                                                attribute(element, "max-length"), attribute(element, "regex"));
    } else if (type == "password") {
        setting = std::make_shared<ParamPassword>(
            component, id, attribute(element, "min-length"), attribute(element, "max-length"),
            attribute(element, "regex"), attribute(element, "validate-with-login"));
    } else if (type == "float") {
        setting = std::make_shared<ParamFloat>(component, id, attribute(element, "min"),
                                               attribute(element, "max"));
    } else if (type == "email") {
        setting = std::make_shared<ParamEmail>(component, id);
    } else if (type == "domain-name") {
        setting = std::make_shared<ParamDomain>(component, id);
    } else if (type == "host-name") {
        setting = std::make_shared<ParamHostname>(component, id);
    } else if (type == "static-text") {
        setting = std::make_shared<ParamStatic>(component, id);
    } else if (type == "hidden") {
        setting = std::make_shared<ParamHidden>(component, id);
    } else if (type == "enum") {
        // Held under its own type until the choices are set, because the base class has no
        // setChoices. The choices keep their order in the description; create visits the same
        // elements again for their sub-settings.
        std::shared_ptr<ParamEnum> choice = std::make_shared<ParamEnum>(component, id);
        ParamEnum::choices_t choices;
        for (const TiXmlElement* c = element->FirstChildElement("choice"); c;
             c = c->NextSiblingElement("choice"))
            choices.emplace_back(attribute(c, "id"), get_localized_text_from_subnode(c, "name"));
        choice->setChoices(choices);
        setting = choice;
    } else if (type == "path") {
        setting = std::make_shared<ParamPath>(component, id, tinybind::getBoolAttribute(element, "exists"));
    } else if (type == "url") {
        setting = std::make_shared<ParamUrl>(component, id);
    } else {
        throw descriptionError() << "Unsupported 'setting type' in config: " << type;
    }
    setting->setTexts(name, description, errorMessage);

    // An absent or "regular" behaviour leaves the one the setting was built with.
    std::string behaviour = attribute(element, "behaviour");
    if (behaviour == "secure") {
        // Has to happen before the first setValue, which consults isConfidential when it decides
        // whether to keep the entered text and whether to mask the value.
        setting->setBehaviour(Param::SECURE);
    } else if (behaviour == "detectable") {
        setting->setBehaviour(Param::DETECTABLE);
        const TiXmlElement* read = element->FirstChildElement("read-setting-value");
        // The element is required even though setDetection ignores it, so an incomplete
        // declaration is refused at load time.
        if (!read)
            throw tinybind::notfound("setting", "read-setting-value");
        setting->setDetection(read, attribute(element, "lock") == "true");
    } else if (!behaviour.empty() && behaviour != "regular") {
        throw descriptionError() << "Unsupported attribute 'behaviour' value " << behaviour;
    }

    // Attribute returns null only when the attribute is absent, so an empty default-value still
    // becomes a default. One already set while the setting was built takes precedence.
    if (const char* defaultValue = element->Attribute("default-value"))
        if (!setting->hasDefault())
            setting->setDefault(defaultValue);
    return setting;
}

// Prefers the child whose lang equals the current locale and otherwise falls back to the first
// non-empty text. With a plain "Port" and a de_DE "Anschluss", de_DE gets "Anschluss" and fr_FR
// gets "Port". Without such children the result is empty.
std::string ParamManager::get_localized_text_from_subnode(const TiXmlElement* element, const std::string& tag)
{
    std::string lang = Messages().getLocale();
    // Cuts the encoding: "en_US.UTF-8" becomes "en_US". Without a dot find returns npos and substr
    // keeps the whole name.
    lang = lang.substr(0, lang.find('.'));
    Log::stream(3, true) << "DEBUG: ParamManager::get_localized_text_from_subnode. Find for lang=" << lang;
    std::string text;
    for (const TiXmlElement* child = element->FirstChildElement(tag.c_str()); child;
         child = child->NextSiblingElement(tag.c_str())) {
        if (text.empty())
            text = tinybind::getText(child);
        // Runs after the fallback, so a match replaces it wherever it stands among the siblings;
        // of several matches the last one wins. The comparison is exact, so "de" does not match
        // "de_DE".
        if (attribute(child, "lang") == lang)
            text = tinybind::getText(child);
    }
    return text;
}
