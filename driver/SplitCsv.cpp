/*
 * Splits one line into its comma-separated items in a single pass, dropping white space around
 * bare items and unescaping quotes inside quoted ones.
 */
#include "driver/SplitCsv.h"

#ifdef DRIVER_OWN_SPLITCSV

#include "common/error.h"
#include "messages/Messages.h"

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::vector<std::string> splitCsv(const std::string& line)
{
    std::vector<std::string> result;
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && isSpace(line[i]))
            ++i;
        // A trailing comma adds no item: a, gives just a.
        if (i == n)
            return result;
        if (line[i] == '"') {
            std::string value;
            ++i;
            while (i < n) {
                // The backslash goes only when a quote follows: "a\"b" gives a"b, while "a\b"
                // keeps it.
                if (line[i] == '\\' && i + 1 < n && line[i + 1] == '"') {
                    value += '"';
                    i += 2;
                } else if (line[i] == '"') {
                    ++i;
                    break;
                } else {
                    value += line[i++];
                }
            }
            result.push_back(value);
            while (i < n && line[i] != ',')
                ++i;
            if (i == n)
                return result;
            ++i;
            continue;
        }
        // A comma found here at once gives an empty item, so a,,b yields three.
        size_t start = i;
        while (i < n && !isSpace(line[i]) && line[i] != ',')
            ++i;
        result.push_back(line.substr(start, i - start));
        while (i < n && isSpace(line[i]))
            ++i;
        if (i == n)
            return result;
        // A bare item cannot hold white space: a b throws.
        if (line[i] != ',')
            throw error() << Messages().getMessage("err_csv_no_quote");
        ++i;
    }
}

#endif
