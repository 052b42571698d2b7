/*
 * Turns the extensions the tool finds on the server into installed records beside the offered
 * packages, and reads detection and action elements from a package's XML. readBrief walks the
 * repository, lets checkInstalled collect records in a local vector, and then adds them to the
 * same repository. The static methods process and loadActions need no instance and work on the
 * package's own element: process turns detection results into properties, loadActions turns action
 * elements into sequences.
 */
#include "updates/SourceSysTarvoExt.h"

#include <tinyxml.h>

#include <memory>

#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/error.h"
#include "install/ActionsSequence.h"
#include "install/Detecting.h"
#include "messages/Messages.h"
#include "packages/Dependency.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Repository.h"
#include "updates/ExtCatalogInstaller.h"

SourceSysTarvoExt::SourceSysTarvoExt(Repository* repository, ComponentManager* components,
                                     const std::string& toolPath)
    : Source(repository), components(components), toolPath(toolPath)
{
}

void SourceSysTarvoExt::readBrief()
{
    Log::stream(2, true) << "Checking for installed in extension catalog packages";
    if (!components)
        throw error(ERR_INTERNAL, 1, 1, 3) << Messages().getMessage("err_no_cm");
    // The walk must not see the records it makes: they are added afterwards.
    std::vector<Package*> records;
    try {
        for (const Package* package : repository->pkgList) {
            Log::stream(3, true) << "debug: SourceSysTarvoExt::doGetBrief: " << package->getName();
            if (dynamic_cast<const ExtCatalogPackage*>(package))
                checkInstalled(package, records);
        }
    } catch (...) {
        // Until the repository takes them, the records are plain pointers held by this vector
        // alone, so a failed detection must free those already made before the error goes on.
        for (Package* record : records)
            delete record;
        throw;
    }
    Log::stream(3, true) << "debug: SourceSysTarvoExt::doGetBrief: add to repository system packages";
    // A true result from addPackage means the record goes to Repository::retain and must not be
    // deleted here; a refused one has no other holder and is freed.
    for (Package* record : records) {
        if (repository->addPackage(record, this))
            Repository::retain(record);
        else
            delete record;
    }
}

void SourceSysTarvoExt::readFull()
{
}

void SourceSysTarvoExt::checkInstalled(const Package* offered, std::vector<Package*>& records) const
{
    // An empty version means no installed copy was reported, and the vector stays as it was.
    // Otherwise the record joins the offered name with the detected version: offered 2.0 with 1.4
    // detected gives a record of 1.4.
    const std::string version = ExtCatalogInstaller::detectVersion(offered, toolPath);
    if (version.empty())
        return;
    std::unique_ptr<ExtCatalogPackage> record(new ExtCatalogPackage(offered->getName(), version));
    record->addProvide(record->getSelfProvide());
    record->setArch(offered->getArch() ? offered->getArch() : "");
    record->setType(Package::INSTALLED);
    record->setXmlNode(offered->getXmlNode()->Clone()->ToElement());
    record->source = offered->getSource();
    for (ActionsSequence* sequence : offered->getActions())
        record->addAction(sequence);
    for (const auto& property : offered->getProperties())
        record->setProperty(property.first, property.second);
    for (size_t i = 0; offered->getRequire(i); ++i)
        record->addRequire(dependencyToString(offered->getRequire(i)));
    for (size_t i = 0; offered->getConflict(i); ++i)
        record->addConflict(dependencyToString(offered->getConflict(i)));
    for (size_t i = 0; offered->getObsolete(i); ++i)
        record->addObsolete(dependencyToString(offered->getObsolete(i)));
    // The offered package's self-provide is recognised by address, not by text, and left out,
    // because the record got its own above.
    const Dependency* offeredSelf = offered->madeSelfProvide();
    for (size_t i = 0; offered->getProvide(i); ++i) {
        dependency_ptr provide = offered->getProvide(i);
        if (provide.get() != offeredSelf)
            record->addProvide(dependencyToString(provide));
    }
    records.push_back(record.release());
}

void SourceSysTarvoExt::process(Package* package)
{
    const TiXmlElement* element = package->getXmlNode();
    const std::string name = package->getName();
    if (!element->FirstChildElement("detection")) {
        Log::stream(3, true) << "debug: SourceSysTarvoExt::process: skip " << name << " - no 'detection' node";
        return;
    }
    // Elements run in document order and store their result at once, so a later detection can
    // refer to a property an earlier one set.
    for (const TiXmlElement* detection = element->FirstChildElement("detection"); detection;
         detection = detection->NextSiblingElement("detection")) {
        // The package's own element stays as the catalog gave it.
        std::unique_ptr<TiXmlNode> copyNode(detection->Clone());
        TiXmlElement* copy = copyNode ? copyNode->ToElement() : nullptr;
        if (!copy)
            throw tinybind::err(0, "no element pointer");
        const std::string property = tinybind::getAttributeOrEmpty(copy, "property");
        std::string value;
        if (!property.empty()) {
            // Attributes of direct children are expanded; those of the detection element itself
            // and of deeper elements keep their text.
            for (TiXmlElement* child = copy->FirstChildElement(); child; child = child->NextSiblingElement())
                for (TiXmlAttribute* a = child->FirstAttribute(); a; a = a->Next()) {
                    // A command line is shell text: a value found earlier goes in
                    // as one quoted word, never as shell syntax.
                    const std::string original = a->ValueStr();
                    a->SetValue(a->NameTStr() == "command-line" ? package->evaluateShellWords(original)
                                                               : package->evaluateString(original));
                }
            bool found = false;
            value = Detecting::detectProperty(tinybind::ElementHandle(copy), found);
            // The flag decides, not the text: an empty value that was found is stored, while a
            // miss leaves any earlier property alone.
            if (found) {
                Log::stream(3, true) << "set property for " << name << ": prop=" << property << ", value=" << value;
                package->setProperty(property, value);
            }
        }
        Log::stream(3, true) << "debug: SourceSysTarvoExt::process: detect information about " << name
                             << ": property=" << property << ", value=" << value << ".";
    }
}

void SourceSysTarvoExt::loadActions(Package* package)
{
    TiXmlElement* element = package->getXmlNode();
    for (TiXmlElement* child = element->FirstChildElement("actions"); child;
         child = child->NextSiblingElement("actions")) {
        Action* action = Action::create(tinybind::ElementHandle(child), package);
        ActionsSequence* sequence = dynamic_cast<ActionsSequence*>(action);
        // A null action or one of another type ends here; delete accepts null. Sequences added
        // from earlier elements stay with the package when this throws.
        if (!sequence) {
            delete action;
            throw error(ERR_INTERNAL, 1, 1, 3) << "Unable to parse 'actions' element";
        }
        package->addAction(sequence);
    }
}
