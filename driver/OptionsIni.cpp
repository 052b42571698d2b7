/*
 * Fills the component settings, from the options.ini file and from single option texts, and adds
 * entries to the list of additional sources. Setting lines go through readRcLine, the parser the
 * rc file uses too, with flags that widen it for options.ini. Values from the file land in two
 * maps, an option text in only one of them. A source is parsed and checked completely before the
 * list changes.
 */
#include "driver/OptionsIni.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fetch/SourceUrl.h"
#include "common/Environment.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "driver/Options.h"
#include "driver/RcFile.h"
#include "messages/Text.h"
#include "packages/Component.h"

namespace {

bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

void Options::readComponentSettings()
{
    std::string path = componentSettingsPath();
    if (!fileops::exists(path))
        return;
    Log::stream(2, true) << "Read component settings from " << path;
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) {
        Log::stream(1, true) << "ERROR: "
                             << formatText("err_fileread2", {path, std::strerror(errno)});
        return;
    }
    std::string product;
    for (;;) {
        int c = in.get();
        if (c == EOF)
            break;
        if (isBlank(c))
            continue;
        if (c == '#') {
            // A comment line; dropped here so that a section line after it is
            // still seen as one.
            std::string rest;
            std::getline(in, rest);
            continue;
        }
        if (c == '[') {
            std::string id;
            if (!std::getline(in, id, ']'))
                break;
            if (in.eof())
                break;  // no "]" before the end: the partial id is dropped
            product = id;
            std::string rest;
            // Whatever follows the "]" on its line is thrown away, so a setting has to start on a
            // line of its own.
            std::getline(in, rest);
            Log::stream(2, true) << "read options.ini: prod_id=" << product;
            continue;
        }
        // Gives the character back so that readRcLine sees the whole line; the name would
        // otherwise lose its first letter.
        in.unget();
        std::string name, value;
        if (!readRcLine(in, name, value, true, true, true))
            break;
        Log::stream(2, true) << "read options.ini: '" << name << "' = '" << PASSWORD_MASK << "'";
        // Also reached after "[]", which leaves the id empty.
        if (product.empty())
            throw error(ERR_USER, 1, 1, 2) << text("err_options_ini_section");
        componentSettings[product][name] = value;
        // A repeated name overwrites the earlier value in both maps. setComponentOption changes
        // only the other one, so this map keeps what the file said.
        savedComponentSettings[product][name] = value;
    }
}

void Options::setComponentOption(const std::string& productId, const std::string& text)
{
    std::istringstream in(text);
    std::string name, value;
    // Blank or comment text yields false and stores nothing. Hex escapes are off here, so a quoted
    // \x41 becomes x41, where the file would give A.
    if (readRcLine(in, name, value, false, false, true))
        componentSettings[productId.empty() ? DEFAULT_PRODUCT_ID : productId][name] = value;
}

void Options::addAdditionalSource(const std::string& text, bool passwordFromEnvironment)
{
    AdditionalSource entry;
    try {
        std::vector<std::string> values = splitCsvFields(text);
        if (values.size() != 3 && values.size() != 5)
            throw error() << ::text("err_bad_src_nargs");
        entry.type = values[0];
        entry.priority = parseNumber(values[1]);
        entry.url = values[2];
        if (values.size() == 5) {
            entry.user = values[3];
            entry.password = values[4];
            if (entry.priority < 1 || entry.priority > 999)
                throw error() << ::text("err_src_priority");
            // Here the fifth field names a variable: T,1,URL,u,PW takes the password from $PW. An
            // empty field means an empty password and no lookup.
            if (passwordFromEnvironment && !values[4].empty()) {
                const char* password = std::getenv(values[4].c_str());
                if (!password)
                    throw error() << "Can't get password from environment variable " << values[4]
                                  << " - variable is not defined";
                entry.password = password;
            }
        }
    } catch (error& e) {
        // The rc file's form carries the password itself.
        std::string shown =
            maskUrlPassword(passwordFromEnvironment ? text : rcTraceValue("ADDITIONAL_SOURCE", text));
        e.classify(ERR_USER, 1, 1, 2) << formatText("err_src_args", {shown});
        throw;
    }
    for (AdditionalSource& known : additionalSources) {
        // A source with a known URL replaces the old entry in its place, so the order of the list
        // is kept.
        if (known.url == entry.url) {
            known = entry;
            return;
        }
    }
    additionalSources.push_back(entry);
}
