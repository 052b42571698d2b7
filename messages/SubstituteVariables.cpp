#include "messages/SubstituteVariables.h"

#include "messages/Messages.h"

namespace {

std::string localeValue()
{
    std::string locale = Messages().getLocale();
    locale = locale.substr(0, locale.find('.'));
    if (locale.size() > 3 && locale[2] == '_')
        locale[2] = '-';
    return locale;
}

} // namespace

void substituteVariables(std::string& text)
{
    size_t pos = 0;
    for (;;) {
        size_t open = text.find('[', pos);
        if (open == std::string::npos)
            return;
        size_t close = text.find(']', open);
        if (close == std::string::npos)
            return;
        if (text.compare(open + 1, close - open - 1, "LOCALE") != 0) {
            pos = close;
            continue;
        }
        const std::string value = localeValue();
        text.replace(open, close - open + 1, value);
        // Go on from the last inserted character, so an inserted "[" may
        // start the next reference as the scan rule has it.
        pos = value.empty() ? (open > 0 ? open - 1 : 0) : open + value.size() - 1;
    }
}
