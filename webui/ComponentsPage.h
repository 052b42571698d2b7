#ifndef WEBUI_COMPONENTSPAGE_H
#define WEBUI_COMPONENTSPAGE_H

// The component selection pages: the installer's component tree as the
// page script's object literal, and the operator's choice sent back.

#include <list>
#include <string>

#include "webui/PageTemplates.h"
#include "webui/Shttpd.h"

class TiXmlElement;

// The literals of one element of the tree; an element whose id is not a
// plain identifier gives "" and is left out.
std::string productLiteral(TiXmlElement* product);
std::string groupLiteral(TiXmlElement* group);
std::string radioGroupLiteral(TiXmlElement* group);
std::string componentLiteral(TiXmlElement* component);
void appendChildLiterals(TiXmlElement* element, std::list<std::string>& literals);

// The three lists of what the selection also adds, removes or conflicts with.
void setDependencyWarnings(TiXmlElement* info, TemplateVars& vars);

// The POST hook: the posted form as a component_selection request.
void submitComponentSelection(shttpd_arg* arg, std::string& answer);

#endif
