#ifndef INSTALL_DETECTING_H
#define INSTALL_DETECTING_H

#include <memory>
#include <string>

#include "fetch/tinybind.h"

// Finding a package property on the running server: the children of a
// "detection" element are tried in order until one finds a value.
namespace Detecting {

class Detector {
public:
    virtual ~Detector() {}
    // Sets found and returns the value, or clears found and returns "".
    virtual std::string detect(bool& found) = 0;
};

// "read-exec-xml-output": runs a shell command and reads one attribute of
// the root element of the XML document it prints. A command that fails or
// prints no element finds nothing; that is logged, never raised.
class ExecXmlOutputDetector : public Detector {
public:
    ExecXmlOutputDetector(const std::string& commandLine, const std::string& valueAttr)
        : commandLine(commandLine), valueAttr(valueAttr)
    {
    }
    std::string detect(bool& found) override;

private:
    std::string commandLine;
    std::string valueAttr;
};

// Raises for an element of another name and for a missing attribute.
std::shared_ptr<Detector> createDetector(const tinybind::ElementHandle& element);

// The first value a child of the "detection" element finds; children after
// it are neither made nor run.
std::string detectProperty(const tinybind::ElementHandle& detection, bool& found);

}  // namespace Detecting

#endif
