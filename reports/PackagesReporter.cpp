/*
 * Prints two listings: the installation types offered per product, and the packages that an
 * installation adds, upgrades or removes. For the packages, put() turns the package list into
 * entries with a kind, asks the repository which installed packages they make obsolete, and sorts
 * the result; text and XML are both produced from that one sorted list. The XML form spreads the
 * entries over three groups, whose counters and byte sums grow with each added element and become
 * attributes only at the end.
 */
#include "reports/PackagesReporter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <memory>
#include <set>
#include <vector>

#include <tinyxml.h>

#include "common/Log.h"
#include "common/error.h"
#include "components/InstTypesData.h"
#include "messages/Messages.h"
#include "packages/Repository.h"
#include "packages/Version.h"

InstallationTypesReporter::InstallationTypesReporter(const InstTypesData* inst_types_)
    : Reporter(STATUS_OK, "", ""), inst_types(inst_types_)
{
}

std::ostream& InstallationTypesReporter::put(std::ostream& out) const
{
    const std::list<InstTypesData::ProductTypes>& products = inst_types->products;
    // Raised before anything is written, in both output forms.
    if (products.empty())
        throw error(ERR_USER, 1, 1, 1)
            << "Installation types may be showed only for no yet installed products.\n";
    if (!xmlOutput) {
        for (const InstTypesData::ProductTypes& p : products) {
            out << "Installation types for " << p.product_name << ":\n";
            for (const InstallationType& t : p.types)
                out << "    " << t.name << " - " << t.description << "\n";
        }
        return out;
    }
    std::unique_ptr<TiXmlElement> body(new TiXmlElement("products"));
    for (const InstTypesData::ProductTypes& p : products) {
        // The raw pointers are not deleted here: each node passes to its parent through
        // LinkEndChild, and body frees the whole tree.
        TiXmlElement* product = new TiXmlElement("product");
        product->SetAttribute("id", p.product_id);
        product->SetAttribute("name", p.product_name);
        TiXmlElement* types = new TiXmlElement("installation_types");
        for (const InstallationType& t : p.types) {
            TiXmlElement* type = new TiXmlElement("type");
            type->SetAttribute("name", t.name);
            type->SetAttribute("description", t.description);
            types->LinkEndChild(type);
        }
        product->LinkEndChild(types);
        body->LinkEndChild(product);
    }
    return writeXml(out, body.get());
}

namespace {

// The values index ACTIONS and Group::count and also set the sort order of the listing, so they
// must change together with both arrays.
enum { KIND_INSTALL = 0, KIND_UPGRADE = 1, KIND_REMOVE = 2 };

// Borrows the package, which must stay alive until put() has written the entry.
struct Entry {
    const Package* package;
    int kind;
};

const char* const ACTIONS[] = {"install", "upgrade", "remove"};

// One group of the XML listing with its counters.
struct Group {
    // The element has no owner until put() links it into the body, which then deletes it; that is
    // why Group has no destructor.
    explicit Group(const char* name) : element(new TiXmlElement(name)) {}
    TiXmlElement* element;
    int count[3] = {0, 0, 0};
    // Sizes of a whole installation pass 2 GiB easily.
    int64_t bytes = 0;

    // Counts the entry and hands the element over to the group's node. Removals do not add to the
    // bytes: an install of 300, an upgrade of 200 and a removal of 100 give 500.
    void add(TiXmlElement* package, const Entry& entry)
    {
        ++count[entry.kind];
        if (entry.kind != KIND_REMOVE)
            bytes += entry.package->size;
        element->LinkEndChild(package);
    }
};

} // namespace

PackagesReporter::PackagesReporter(int status_, const std::string& error_message_,
                                   const char* error_class_, const cpkgs_t* package_list_,
                                   Repository* repository_, bool xml_output_)
    : Reporter(status_, error_message_, error_class_), package_list(package_list_),
      repository(repository_), xml_output(xml_output_)
{
}

std::ostream& PackagesReporter::put(std::ostream& out) const
{
    Repository& repo = *repository;
    std::vector<Entry> entries;
    std::set<std::string> listedNames;
    for (const Package* p : *package_list) {
        // Recorded before the skip below, so the names of skipped packages count too when removals
        // are chosen. The set must be complete before the second loop starts.
        listedNames.insert(p->name);
        // A remover that names the package it erases shows as that package.
        if (p->type == Package::DUMMY && p->getObsolete(0))
            continue;
        // The name alone decides: versions are not compared here.
        int kind = repo.findSystemPackage(p->name) ? KIND_UPGRADE : KIND_INSTALL;
        Log::stream(3, true) << "create pkgentry " << *p << " " << kind;
        entries.push_back({p, kind});
    }
    for (const Package* p : *package_list) {
        for (const auto& pair : repo.findObsoleters(p)) {
            const Package* o = pair.second;
            // An installed package whose name is also in the list is not a removal, for example
            // the old version of a package being upgraded.
            if (o->type != Package::INSTALLED || listedNames.count(o->name))
                continue;
            Log::stream(3, true) << "create pkgentry " << *o << " " << KIND_REMOVE;
            entries.push_back({o, KIND_REMOVE});
        }
    }
    // Installs come first, then upgrades, then removals, each by name in byte order, so capitals
    // sort before small letters. Being stable, the sort keeps entries of equal kind and name in
    // the order they were collected.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.kind != b.kind)
            return a.kind < b.kind;
        return std::strcmp(a.package->name, b.package->name) < 0;
    });

    if (!xml_output) {
        int n = 0;
        bool kernel = false;
        for (const Entry& e : entries) {
            // A dummy to be installed takes no number and no line, yet one for a kernel still
            // triggers the note below.
            if (e.kind == KIND_INSTALL && e.package->type == Package::DUMMY) {
                kernel = kernel || e.package->isKernel();
                continue;
            }
            // std::right is set each time because alignment persists on a stream and an earlier
            // report may have left it at std::left.
            out << std::right << std::setw(3) << ++n
                << (e.kind == KIND_REMOVE ? ". [R] " : e.kind == KIND_UPGRADE ? ". [U] " : ". [I] ")
                << *e.package << "\n";
            if (e.kind != KIND_REMOVE && e.package->isKernel())
                kernel = true;
        }
        if (kernel)
            out << "Note: new kernel installation required\n" << std::flush;
        // n counts printed lines, not entries, so a list of nothing but skipped dummies gives this
        // message too.
        if (n == 0)
            out << Messages().getMessage("packages_no_reqpackages") << "\n";
        return out;
    }

    Group system("system_packages"), kernel("kernel_packages"), build("build_packages");
    std::unique_ptr<TiXmlElement> body(new TiXmlElement("packages"));
    // Linking fixes the order of the groups in the output and makes body their owner.
    body->LinkEndChild(system.element);
    body->LinkEndChild(kernel.element);
    body->LinkEndChild(build.element);
    for (const Entry& e : entries) {
        const Package* p = e.package;
        // Installed packages show only as what they are: removals.
        if (p->type == Package::INSTALLED && e.kind != KIND_REMOVE)
            continue;
        // The removal test has to come first, so that a removed kernel package lands in the system
        // group. A package that fits no branch, such as a dummy that is not a kernel, stays out of
        // the XML.
        Group* group = nullptr;
        if (e.kind == KIND_REMOVE)
            group = &system;
        else if (p->isKernel())
            group = &kernel;
        else if (p->type == Package::BUILD)
            group = &build;
        else if (p->type == Package::OFFERED)
            group = &system;
        if (!group)
            continue;
        TiXmlElement* element = new TiXmlElement("package");
        element->SetAttribute("action", ACTIONS[e.kind]);
        element->SetAttribute("name", p->name);
        // A missing version or architecture gives an empty attribute, not an absent one.
        element->SetAttribute("version", p->version ? p->version->getVersionString() : std::string());
        element->SetAttribute("release", p->version ? p->version->release : std::string());
        element->SetAttribute("arch", p->arch ? p->arch : "");
        element->SetAttribute("size", std::to_string(p->size));
        // Only the counting changes: a kernel upgrade keeps the action "upgrade" but raises
        // install_num, the one counter written for this group.
        if (group == &kernel) {
            // Every kernel package counts as an install, whatever its kind.
            Entry asInstall = {p, KIND_INSTALL};
            group->add(element, asInstall);
        } else {
            group->add(element, e);
        }
    }
    system.element->SetAttribute("install_num", system.count[KIND_INSTALL]);
    system.element->SetAttribute("upgrade_num", system.count[KIND_UPGRADE]);
    system.element->SetAttribute("remove_num", system.count[KIND_REMOVE]);
    // The counts go in as int, but the 64-bit sum is passed as text so that it is not narrowed.
    system.element->SetAttribute("bytes", std::to_string(system.bytes));
    kernel.element->SetAttribute("install_num", kernel.count[KIND_INSTALL]);
    kernel.element->SetAttribute("bytes", std::to_string(kernel.bytes));
    build.element->SetAttribute("install_num", build.count[KIND_INSTALL]);
    build.element->SetAttribute("upgrade_num", build.count[KIND_UPGRADE]);
    // Constant because removals all go to the system group.
    build.element->SetAttribute("remove_num", "0");
    build.element->SetAttribute("bytes", std::to_string(build.bytes));
    return writeXml(out, body.get());
}
