/*
 * Judges the texts offered as values for settings and brings some of them into a normal form. A
 * kind's validate() accepts or refuses a text, and store(), where overridden here, relies on that
 * answer: ParamBool throws an internal error for a text its validate() would refuse. The helpers
 * in the unnamed namespace hold checks that several kinds share, such as names for hosts and
 * domains or lengths for strings and passwords. Paths and passwords also leave the reason for a
 * refusal in validationMessage, while the others just return false. Bounds are kept as text,
 * parsed anew at each check, and an empty one means no limit.
 */
#include "components/ParamKinds.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <locale>
#include <sstream>

#include "common/Log.h"
#include "common/Regexp.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Text.h"

namespace {

// A POSIX path with a root directory; "//name" is a network name without one.
bool hasRootDirectory(const std::string& text)
{
    if (text.empty() || text[0] != '/')
        return false;
    if (text == "//")
        return false;
    // Two slashes followed by a name and no further slash, such as "//ab", are refused; "//ab/c"
    // and "///ab" pass.
    if (text.size() >= 4 && text[1] == '/' && text[2] != '/' && text.find('/', 2) == std::string::npos)
        return false;
    return true;
}

// Each label has at most 1 + 61 + 1 = 63 characters and starts and ends with a letter or digit. At
// least two labels are required, so "intranet" does not match while "intranet.example" does.
const char* const LABELS_PATTERN =
    "^[A-Za-z0-9]([A-Za-z0-9\\-]{0,61}[A-Za-z0-9]){0,1}"
    "(\\.[A-Za-z0-9]([A-Za-z0-9\\-]{0,61}[A-Za-z0-9]){0,1}){1,}$";

// The checks the host-name and domain-name kinds share; -1 undecided.
int domainChecks(const std::string& text)
{
    // These come first because a reverse-lookup name would otherwise match the label pattern
    // below.
    if (hasControlCharacters(text) || text.size() > 255 || text == "localhost.rev" ||
        endsWith(text, ".in-addr.arpa"))
        return 0;
    if (Regexp(LABELS_PATTERN).match(text))
        return 1;
    // Both callers accept only 1, so an undecided text is refused just like a 0. "localhost" ends
    // up here, having a single label.
    return -1;
}

// Four dot-joined decimal octets, 0 to 255, and nothing else.
bool isDottedQuad(const std::string& text, bool& inRange)
{
    int groups = 0;
    size_t p = 0;
    inRange = true;
    while (groups < 4) {
        size_t start = p;
        unsigned value = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            // Only the first four digits are added up, which keeps a long run from overflowing
            // value. A run of more than three is out of range by its length anyway.
            if (p - start < 4)
                value = value * 10 + static_cast<unsigned>(text[p] - '0');
            ++p;
        }
        // An octet without digits, as in "1..2.3", spoils the shape.
        if (p == start)
            return false;
        // No leading zeros: some readers take those octets as octal.
        if (p - start > 3 || value > 255 || (p - start > 1 && text[start] == '0'))
            inRange = false;
        ++groups;
        if (groups < 4) {
            if (p >= text.size() || text[p] != '.')
                return false;
            ++p;
        }
    }
    // Anything left after the fourth octet refuses the text, be it "1.2.3.4.5" or a final dot.
    return p == text.size();
}

// A whole text that is one decimal number, read in the C locale as a
// single-precision value; a number beyond that range reads as the largest
// finite magnitude with its sign.
bool readFloat(const std::string& text, float& out)
{
    // The stream below would read "12abc" as 12 and stop there, so the pattern has to vouch for
    // the whole text first.
    if (!Regexp("^[-+]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][-+]?[0-9]+)?$").match(text))
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    // "1e999" sets the fail state but leaves the largest double, which is clamped below. A zero
    // here means that no number was read.
    if (in.fail()) {
        // Out of the double range: the stream leaves the signed maximum.
        if (value == 0)
            return false;
    }
    // Converting a double outside the float range is undefined, so the clamp must come before the
    // cast. "1e39" fits a double but not a float and becomes FLT_MAX.
    if (std::isinf(value) || value > FLT_MAX)
        value = value > 0 ? FLT_MAX : -FLT_MAX;
    else if (value < -FLT_MAX)
        value = -FLT_MAX;
    out = static_cast<float>(value);
    return true;
}

// The declared length bounds, compared as unsigned 32-bit numbers; false
// for a bound that is not a number.
enum LengthCheck { LENGTH_OK, TOO_SHORT, TOO_LONG };
LengthCheck checkLength(const std::string& text, const std::string& minLength,
                        const std::string& maxLength)
{
    // Lengths count bytes, so a multi-byte UTF-8 character counts more than once. Both bounds are
    // inclusive: with "8" and "16", 7 bytes are too short, 17 too long, and 8 and 16 pass.
    if (!minLength.empty() && text.size() < static_cast<uint32_t>(parseNumber(minLength)))
        return TOO_SHORT;
    if (!maxLength.empty() && text.size() > static_cast<uint32_t>(parseNumber(maxLength)))
        return TOO_LONG;
    return LENGTH_OK;
}

}  // namespace

bool hasControlCharacters(const std::string& text)
{
    for (char c : text) {
        // Plain char may be signed. Without the cast, bytes from 0x80 up, as in UTF-8 text, would
        // be negative and count as control characters.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return true;
    }
    return false;
}

ParamBool::ParamBool(QmComponent* component, const std::string& id) : SubParams(component, id) {}

bool ParamBool::validate(const std::string& text)
{
    std::string l = lowered(text);
    return l == "true" || l == "y" || l == "yes" || l == "false" || l == "n" || l == "no";
}

// acceptParam() compares the stored value with the branch values letter by letter, so "Yes", "y"
// and "TRUE" have to end in one spelling.
void ParamBool::store(const std::string& text)
{
    std::string l = lowered(text);
    if (l == "true" || l == "y" || l == "yes")
        value = "true";
    else if (l == "false" || l == "n" || l == "no")
        value = "false";
    else
        throw INTERNAL_ERROR();
}

ParamEnum::ParamEnum(QmComponent* component, const std::string& id) : SubParams(component, id) {}

// Compares the exact id, case included; the display name does not count. Without choices, every
// text is refused.
bool ParamEnum::validate(const std::string& text)
{
    for (const auto& choice : choices)
        if (choice.first == text)
            return true;
    return false;
}

ParamPath::ParamPath(QmComponent* component, const std::string& id, bool exists_)
    : Param(component, id), exists(exists_)
{
}

// The first failing test sets the message and ends the check, so the order decides what the user
// reads. A missing directory is fine unless the setting demands that it exists.
bool ParamPath::validate(const std::string& text)
{
    validationMessage.clear();
    if (hasControlCharacters(text)) {
        validationMessage = ::text("param_path_not_valid");
        return false;
    }
    if (!hasRootDirectory(text)) {
        validationMessage = ::text("param_path_not_full");
        return false;
    }
    // Looked up once and used for two tests: something present must be a directory even when
    // existence is not demanded.
    bool present = fileops::exists(text);
    if (present && !fileops::is_directory(text)) {
        validationMessage = ::text("param_path_not_directory");
        return false;
    }
    // At least one character must follow the first slash, so "/" alone is refused here. The dot is
    // not in the set, which rules out ".." as well as "/opt/a.b".
    const char* pattern = "^/[[:alnum:]_[:blank:]()\\\\/-]+$";
    if (!Regexp(pattern).match(text)) {
        validationMessage = ::text("param_path_contains_invalid_characters");
        Log::stream(3, true) << "DEBUG: The regular expression " << pattern
                             << " did not match the pattern " << (isConfidential() ? "" : text);
        return false;
    }
    if (exists && !present) {
        validationMessage = ::text("param_path_not_exists");
        return false;
    }
    return true;
}

void ParamPath::store(const std::string& text)
{
    value = text;
    stripTrailing(value, '/');
}

ParamUrl::ParamUrl(QmComponent* component, const std::string& id) : Param(component, id) {}

bool ParamUrl::validate(const std::string& text)
{
    return !hasControlCharacters(text) && Regexp("^\\w+://.+/.*$").match(text);
}

ParamHostname::ParamHostname(QmComponent* component, const std::string& id) : Param(component, id) {}

bool ParamHostname::validate(const std::string& text)
{
    // Digits and dots alone make an address or nothing.
    if (!text.empty() && text.find_first_not_of("0123456789.") == std::string::npos) {
        bool inRange = false;
        return isDottedQuad(text, inRange) && inRange;
    }
    return domainChecks(text) == 1;
}

ParamDomain::ParamDomain(QmComponent* component, const std::string& id) : Param(component, id) {}

bool ParamDomain::validate(const std::string& text)
{
    return domainChecks(text) == 1;
}

ParamEmail::ParamEmail(QmComponent* component, const std::string& id) : Param(component, id) {}

// Asks only for one "@" with text on both sides: "a@b" passes, "a@b@c" does not. An error from the
// pattern counts as a refusal.
bool ParamEmail::validate(const std::string& text)
{
    try {
        return !hasControlCharacters(text) && Regexp("^([^\\@]+){1}\\@([^\\@]+){1}$").match(text);
    } catch (error&) {
        return false;
    }
}

ParamInteger::ParamInteger(QmComponent* component, const std::string& id, const std::string& min_,
                           const std::string& max_)
    : Param(component, id), min(min_), max(max_)
{
}

// Both bounds are inclusive: from "1" to "10", the text "10" passes and "11" does not. An error
// while parsing the text or a bound is a refusal too.
bool ParamInteger::validate(const std::string& text)
{
    try {
        if (hasControlCharacters(text) || !Regexp("^[+-]?[0-9]+$").match(text))
            return false;
        int number = parseNumber(text);
        if (!min.empty() && number < parseNumber(min))
            return false;
        if (!max.empty() && number > parseNumber(max))
            return false;
        return true;
    } catch (error&) {
        return false;
    }
}

void ParamInteger::store(const std::string& text)
{
    value = std::to_string(parseNumber(text));
}

ParamFloat::ParamFloat(QmComponent* component, const std::string& id, const std::string& min_,
                       const std::string& max_)
    : Param(component, id), min(min_), max(max_)
{
}

// Number and bound go through the same single-precision reading, so "0.1" passes a maximum of
// "0.1". A bound that cannot be read refuses the text.
bool ParamFloat::validate(const std::string& text)
{
    if (hasControlCharacters(text))
        return false;
    float number = 0, bound = 0;
    if (!readFloat(text, number))
        return false;
    if (!min.empty() && (!readFloat(min, bound) || number < bound))
        return false;
    if (!max.empty() && (!readFloat(max, bound) || number > bound))
        return false;
    return true;
}

ParamString::ParamString(QmComponent* component, const std::string& id, const std::string& minLength_,
                         const std::string& maxLength_, const std::string& regex_)
    : Param(component, id), minLength(minLength_), maxLength(maxLength_), regex(regex_)
{
}

// An error raised by a bound or by the regex is taken as a refusal and does not reach the caller.
bool ParamString::validate(const std::string& text)
{
    try {
        if (hasControlCharacters(text) || checkLength(text, minLength, maxLength) != LENGTH_OK)
            return false;
        return regex.empty() || Regexp(regex).match(text);
    } catch (error&) {
        return false;
    }
}

ParamPassword::ParamPassword(QmComponent* component, const std::string& id,
                             const std::string& minLength_, const std::string& maxLength_,
                             const std::string& regex_, const std::string& validateWithLogin_)
    : Param(component, id),
      minLength(minLength_),
      maxLength(maxLength_),
      regex(regex_),
      validateWithLogin(validateWithLogin_)
{
}

// Runs the same tests as ParamString but gives a message for each refusal. The length messages
// name the declared bound, not the text.
bool ParamPassword::validate(const std::string& text)
{
    validationMessage.clear();
    try {
        if (hasControlCharacters(text)) {
            validationMessage = ::text("param_password_contains_invalid_characters");
            return false;
        }
        switch (checkLength(text, minLength, maxLength)) {
        case TOO_SHORT:
            validationMessage = formatText("param_password_too_short", {minLength});
            return false;
        case TOO_LONG:
            validationMessage = formatText("param_password_too_long", {maxLength});
            return false;
        case LENGTH_OK:
            break;
        }
        if (regex.empty() || Regexp(regex).match(text))
            return true;
        validationMessage = ::text("param_password_contains_invalid_characters");
        return false;
    } catch (error&) {
        // An error comes from the declared bounds or regex and not from a mismatch, hence its own
        // message.
        validationMessage = ::text("param_password_validation_failed");
        return false;
    }
}

// As the id is shared, getId() cannot tell groups apart; accept() finds its starting point by
// comparing the ParamPtr itself.
ParamGroup::ParamGroup(QmComponent* component) : SubParams(component, "__SUBGROUP") {}
