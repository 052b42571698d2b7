/*
 * Reports how many components have their settings defined and then asks for the values. showPage()
 * sets mode from the counts, and run() reads it to decide what a letter means, so the page must be
 * shown before each choice. askAll() sends an Asker through the settings; it groups them by
 * component, stores each answer in the setting itself and has each component confirmed. A
 * component to be redefined ends that round, and a new Asker starts from its first setting.
 */
#include "messages/Text.h"
#include "textui/TextDlgOptions.h"

#include <ostream>

#include "components/Param.h"
#include "components/ParamKinds.h"
#include "components/QmComponent.h"

void TextDlgOptions::showPage()
{
    showHeader(text("options_page_hdr"));
    const int all = params->countComponentsWithParams();
    const int defined = params->countComponentsWithAllParamsSet();
    out() << all << text("options_page_body1");
    if (defined == 0) {
        out() << text("options_page_body3") << "\n" << text("options_page_bottom");
        mode = 1;
    } else if (defined == all) {
        out() << text("options_page_body4") << "\n" << text("options_page_bottom3");
        mode = 0;
    } else {
        // With 5 components of which 3 are complete, this reports 2 and sets mode 2.
        out() << formatText("options_page_body2", {all - defined}) << text("options_page_bottom2");
        mode = 2;
    }
}

int TextDlgOptions::run()
{
    for (;;) {
        showPage();
        Choice choice = askChoice('N');
        // A number becomes 0, which matches no letter and so ends in the message below.
        switch (choice.isNumber ? 0 : choice.letter) {
        case 'L':
            return PREVIOUS;
        case 'Q':
            return QUIT;
        case 'N':
            if (mode == 0)
                return NEXT;
            // N asks all settings, also those that already have a value; U in mode 2 asks just the
            // undefined ones.
            return askAll(false);
        case 'R':
            if (mode == 0)
                return askAll(false);
            break;
        case 'U':
            if (mode != 1)
                return askAll(mode == 2);
            break;
        default:
            break;
        }
        showMessage(text("wizard_listed_only"));
    }
}

int TextDlgOptions::askAll(bool onlyUndefined)
{
    ParamPtr start;
    for (;;) {
        // A new Asker each round clears the restart flag and the current component; start is null
        // in the first round and afterwards the setting to resume from.
        Asker asker(onlyUndefined);
        params->accept(asker, start, true);
        if (!asker.restart)
            return NEXT;
        start = asker.restartParam;
    }
}

void TextDlgOptions::Asker::visitParam(const ParamPtr& setting)
{
    // After a restart request the walk still delivers the remaining settings, and they must pass
    // without a question.
    if (restart || (onlyUndefined && setting->isSet()))
        return;
    // A setting may list several components; the first one counts as its owner.
    QmComponent* owner = setting->getComponents().front().get();
    if (!owner)
        throw error(ERR_INTERNAL, 1, 1, 3) << "A component setting without its component.";
    // A change of owner means the previous component is complete, so it is confirmed before the
    // new one is announced. This relies on the settings of one component arriving together.
    if (owner != component) {
        if (component) {
            componentDone();
            if (restart)
                return;
        }
        ++count;
        component = owner;
        // Set only after the previous component was confirmed; earlier, a redefinition would
        // resume at the new component instead of the old one.
        restartParam = setting;
        out() << formatText("options_page_body6", {std::to_string(count), owner->getDescription()});
    }
    askParam(setting);
}

void TextDlgOptions::Asker::finish()
{
    // No later setting follows the last component to trigger its confirmation, so it is done here.
    if (!restart)
        componentDone();
}

void TextDlgOptions::Asker::componentDone()
{
    // Nothing was asked, for example because each setting was already defined.
    if (!component)
        return;
    for (;;) {
        out() << formatText("options_page_body5", {component->getDescription()});
        Choice choice = askChoice('N');
        if (!choice.isNumber && choice.letter == 'N')
            return;
        if (!choice.isNumber && choice.letter == 'R') {
            restart = true;
            return;
        }
        showMessage(text("wizard_listed_only"));
    }
}

void TextDlgOptions::Asker::askParam(const ParamPtr& setting)
{
    // The proposal is the present value, else the default, else empty.
    const std::string shown =
        setting->isSet() ? setting->getValue() : setting->hasDefault() ? setting->getDefault() : std::string();
    if (const ParamEnum* choices = dynamic_cast<const ParamEnum*>(setting.get())) {
        const ParamEnum::choices_t& list = choices->getChoices();
        out() << setting->getDescription() << "\n";
        // The 1-based number of the first entry whose stored value matches: if the second of three
        // matches, N picks 2. Without a match the first entry is proposed.
        int proposed = 0;
        for (size_t n = 0; n < list.size(); ++n) {
            out() << "  " << n + 1 << ") " << list[n].second << "\n";
            if (list[n].first == shown && proposed == 0)
                proposed = static_cast<int>(n) + 1;
        }
        if (proposed == 0)
            proposed = 1;
        for (;;) {
            out() << formatText("options_page_body7", {proposed});
            Choice choice = askChoice('N');
            // Letters other than N become 0, which the range check rejects.
            int picked = choice.isNumber ? choice.number : choice.letter == 'N' ? proposed : 0;
            if (picked >= 1 && picked <= static_cast<int>(list.size())) {
                setting->setValue(list[picked - 1].first);
                return;
            }
            showMessage(text("wizard_listed_only"));
        }
    }
    if (dynamic_cast<const ParamBool*>(setting.get())) {
        out() << setting->getDescription() << "\n";
        // The stored true and false are offered as yes and no; the reply goes to setValue() as
        // typed, and a refused one is asked again after its error text.
        const std::string offered = shown == "true" ? "yes" : shown == "false" ? "no" : shown;
        while (!setting->setValue(askString(setting->getName(), offered)))
            out() << setting->getErrorText() << "\n";
        return;
    }
    if (dynamic_cast<const SubParams*>(setting.get())) {
        // Only a heading for the settings that follow; no value is stored.
        out() << "\n\n --- " << setting->getDescription() << " ---\n\n";
        return;
    }
    if (dynamic_cast<const ParamPassword*>(setting.get())) {
        out() << setting->getDescription() << "\n";
        while (!setting->setValue(askPassword(setting->getName(), shown)))
            out() << setting->getErrorText() << "\n";
        return;
    }
    if (dynamic_cast<const ParamStatic*>(setting.get())) {
        const std::string value = setting->getDefault();
        out() << "\n" << setting->getDescription() << "\n" << setting->getName() << ": " << value << "\n\n";
        // The operator sees the value but cannot change it; the default replaces whatever was set.
        setting->setValue(value);
        return;
    }
    if (dynamic_cast<const ParamHidden*>(setting.get())) {
        // Takes its default without showing anything.
        setting->setValue(setting->getDefault());
        return;
    }
    out() << setting->getDescription() << "\n";
    while (!setting->setValue(askString(setting->getName(), shown)))
        out() << setting->getErrorText() << "\n";
}
