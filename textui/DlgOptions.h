/*
 * Carries the parameter manager for the settings page and adds no behaviour of its own.
 */
#ifndef TEXTUI_DLGOPTIONS_H
#define TEXTUI_DLGOPTIONS_H

#include "common/checked_pointer.h"
#include "textui/Dialog.h"

class ParamManager;

// The component settings page.
class DlgOptions : public Dialog {
public:
    explicit DlgOptions(ParamManager* params) : params(params) {}

    checked_pointer<ParamManager> params;
};

#endif
