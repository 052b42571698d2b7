#ifndef TEXTUI_TEXTDLGOPTIONS_H
#define TEXTUI_TEXTDLGOPTIONS_H

#include <memory>

#include "components/ParamManager.h"
#include "textui/DlgOptions.h"
#include "textui/TextDialog.h"

class QmComponent;

// Page 9: how many components still need settings, and the settings asked
// component by component.
class TextDlgOptions : public DlgOptions, private TextDialog {
public:
    explicit TextDlgOptions(ParamManager* params) : DlgOptions(params), mode(0) {}
    int run() override;
    // Asks every setting the registry lets through (with onlyUndefined,
    // only those without a value); a component may be asked again on
    // request. Gives NEXT.
    int askAll(bool onlyUndefined);

    // 0 every component's settings are defined, 1 none is, 2 some are not.
    int mode;

    // Asks each setting it visits by its kind.
    class Asker : public ParamManager::Visitor, private TextDialog {
    public:
        explicit Asker(bool onlyUndefined) : component(nullptr), count(0), restart(false), onlyUndefined(onlyUndefined)
        {
        }
        void visitParam(const ParamPtr& setting) override;
        void finish() override;

        QmComponent* component;
        int count;
        // The first setting of the component being asked.
        ParamPtr restartParam;
        // The operator asked to redefine the component.
        bool restart;
        bool onlyUndefined;

    private:
        void componentDone();
        void askParam(const ParamPtr& setting);
    };

private:
    void showPage();
};

#endif
