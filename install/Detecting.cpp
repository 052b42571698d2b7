/*
 * Finds a package property by running the commands that a detection element lists and reading an
 * attribute from their XML output. detectProperty turns each child into a detector through
 * createDetector and runs it before making the next, stopping at the first value. A child that
 * createDetector refuses raises out of the loop, while a command that fails is logged and the next
 * child gets its turn.
 */
#include "install/Detecting.h"

#include <tinyxml.h>

#include <exception>
#include <sstream>

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/NestingDepth.h"
#include "common/error.h"

namespace Detecting {

std::shared_ptr<Detector> createDetector(const tinybind::ElementHandle& element)
{
    if (!element.element)
        throw tinybind::err(0, "no element pointer");
    const std::string name = element.element->ValueStr();
    if (name != "read-exec-xml-output")
        throw error(ERR_INTERNAL, 1, 1, 3) << "Unknown detection type '" << name << "' has occurred";
    std::string commandLine = tinybind::getAttribute(element.element, "command-line");
    std::string valueAttr = tinybind::getAttribute(element.element, "value-attr");
    return std::make_shared<ExecXmlOutputDetector>(commandLine, valueAttr);
}

// detection.element must not be null. Without child elements found stays false and the result is
// empty.
std::string detectProperty(const tinybind::ElementHandle& detection, bool& found)
{
    found = false;
    for (TiXmlElement* child = detection.element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        std::string value = createDetector(tinybind::ElementHandle(child))->detect(found);
        if (found)
            return value;
    }
    return std::string();
}

std::string ExecXmlOutputDetector::detect(bool& found)
{
    found = false;
    // Declared outside the try so that the log line at the end can show what the command printed
    // before the failure.
    std::ostringstream out;
    std::string reason;
    try {
        runCommand(commandLine, false, true, &out, nullptr);
        // The parser recurses per level: a deep output would run the stack out.
        TiXmlDocument document;
        bool within;
        {
            tinybind::KeepWhiteSpace keep;
            within = tinybind::parseWithin(document, out.str());
        }
        if (!within)
            throw error() << "its output nests deeper than " << MAX_NESTING_DEPTH << " levels";
        const TiXmlElement* root = document.FirstChildElement();
        if (!root)
            throw error() << "no XML root node in output";
        const char* value = root->Attribute(valueAttr.c_str());
        // An attribute that is present but empty counts as not found. The value is copied into the
        // returned string before document, which owns the characters, is destroyed.
        if (value && *value) {
            found = true;
            return value;
        }
        return std::string();
    } catch (const error& e) {
        reason = e.getText();
    } catch (const tinybind::err& e) {
        reason = e.message;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unexpected error";
    }
    Log::stream(3, true) << "Execution of " << commandLine << " failed: " << reason << ". Output: " << out.str();
    return std::string();
}

}  // namespace Detecting
