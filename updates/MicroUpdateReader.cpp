// The reader of a patch's items, part of MicroUpdateManager.
#include <exception>

#include <tinyxml.h>

#include "fetch/FileFetcher.h"
#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "updates/MUEntityCmd.h"
#include "updates/MUEntityFile.h"
#include "updates/MicroUpdateManager.h"

namespace {

// Turns the weak reference into an owning one for the length of a call. A patch that has already
// been destroyed is a programming error here, not bad input, and raises an internal error.
std::shared_ptr<MUPatch> lockPatch(const std::weak_ptr<MUPatch>& patch)
{
    std::shared_ptr<MUPatch> p = patch.lock();
    if (!p)
        throw INTERNAL_ERROR();
    return p;
}

// A permission attribute counts only as exactly "true" or "false".
void readBit(const TiXmlElement* element, const char* attribute, int bit, int& setBits, int& clearBits)
{
    std::string value = tinybind::getAttributeOrEmpty(element, attribute);
    if (value == "true")
        setBits |= bit;
    else if (value == "false")
        clearBits |= bit;
}

}  // namespace

void MicroUpdateManager::parse_patch(std::weak_ptr<MUPatch> patch, const TiXmlElement* element,
                                     const std::string& base)
{
    // Comments and blanks are no items: such a patch is an empty one.
    if (!element->FirstChildElement())
        return;
    const TiXmlElement* package = element->FirstChildElement("package");
    if (!package)
        throw error(1, 1, 1, 3) << "The patch has items but no package element" << tinybind::positionText(element);
    // Items are added in document order, which is also the order MUPatch applies them in. When one
    // fails to parse, those before it stay in the patch, so a caller that catches the error holds
    // a partly filled one.
    for (const TiXmlElement* item = package->FirstChildElement(); item; item = item->NextSiblingElement()) {
        try {
            std::string name = tinybind::getElementName(item);
            if (name == "file") {
                parse_file_entity(patch, item, base);
            } else if (name == "shell") {
                lockPatch(patch)->addItem(
                    std::make_shared<MUEntityCmd>(tinybind::getAttributeOrEmpty(item, "cmd")));
            } else {
                throw error(1, 1, 1, 3) << "Unsupported item type: " << name << " "
                                        << tinybind::positionText(item);
            }
        } catch (error& e) {
            // Keeps the original error and adds the item's position to it; the handler below
            // replaces anything that is not an error with a new one, so only that type leaves the
            // loop.
            e.classify(1, 1, 1, 3) << "Failed to parse the patch file at " << tinybind::positionText(item);
            throw;
        } catch (...) {
            throw error(1, 1, 1, 3) << "Failed to parse the patch file at " << tinybind::positionText(item);
        }
    }
}

void MicroUpdateManager::parse_file_entity(std::weak_ptr<MUPatch> patch, const TiXmlElement* element,
                                           const std::string& base)
{
    // The digest is mandatory: a file item without one is refused before its other attributes are
    // read.
    std::string md5 = tinybind::getAttributeOrEmpty(element, "md5");
    if (md5.empty())
        throw error(1, 1, 1, 3) << "parse error: attribute 'md5' is empty at "
                                << tinybind::positionText(element);
    std::string name = tinybind::getAttributeOrEmpty(element, "name");
    std::string target = tinybind::getAttributeOrEmpty(element, "target");
    bool createNew = parseBool(tinybind::getAttributeOrEmpty(element, "create_new"));
    // Refused here already, not only when the content is fetched.
    checkSourceRelativeName(base + name);
    // The path is plain concatenation, so base has to bring its own trailing separator. The item
    // also receives the manager's fetcher pointer and the root it may write under.
    std::shared_ptr<MUEntityFile> item =
        std::make_shared<MUEntityFile>(fetcher, base + name, target, md5, createNew, targetRoot);
    Log::stream(3, true) << "DEBUG: parse_file_entity: " << name;
    if (const TiXmlElement* permissions = element->FirstChildElement("permissions"))
        parse_permissions(*item, permissions);
    // Added last, so an error in the permissions leaves no half-described file in the patch.
    lockPatch(patch)->addItem(item);
}

// Collects two masks instead of one mode, so a bit that is not mentioned can be told from one to
// be cleared. For a user element with read and write "true" and exec "false", setBits becomes 0600
// and clearBits 0100, while the suid bit is in neither. Each bit is read from a single attribute,
// so the masks never overlap.
void MicroUpdateManager::parse_permissions(MUEntityFile& item, const TiXmlElement* element)
{
    std::string owner;
    std::string group;
    int setBits = 0;
    int clearBits = 0;
    readBit(element, "sticky", 01000, setBits, clearBits);
    if (const TiXmlElement* user = element->FirstChildElement("user")) {
        owner = tinybind::getAttributeOrEmpty(user, "name");
        readBit(user, "read", 0400, setBits, clearBits);
        readBit(user, "write", 0200, setBits, clearBits);
        readBit(user, "exec", 0100, setBits, clearBits);
        readBit(user, "suid", 04000, setBits, clearBits);
    }
    // The same attribute names carry other bits here: "suid" under group is the set-group-ID bit
    // 02000, not 04000 as under user.
    if (const TiXmlElement* grp = element->FirstChildElement("group")) {
        group = tinybind::getAttributeOrEmpty(grp, "name");
        readBit(grp, "read", 040, setBits, clearBits);
        readBit(grp, "write", 020, setBits, clearBits);
        readBit(grp, "exec", 010, setBits, clearBits);
        readBit(grp, "suid", 02000, setBits, clearBits);
    }
    if (const TiXmlElement* others = element->FirstChildElement("others")) {
        readBit(others, "read", 04, setBits, clearBits);
        readBit(others, "write", 02, setBits, clearBits);
        readBit(others, "exec", 01, setBits, clearBits);
    }
    // Owner and group go over as empty strings when their element or name is absent.
    item.setPermissions(owner, group, setBits, clearBits);
}
