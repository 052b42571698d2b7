#ifndef MESSAGES_LOCALES_H
#define MESSAGES_LOCALES_H

// The translated locales, once, in the order the language list offers them:
// the code and the language's name in that list. A locale is this line and
// its catalogs, messages/locales/<code>.cpp with its three .inc files; the
// loaders' declarations, the table's rows and the language list follow
// from here. English is no row: its catalogs are always loaded first.
#define MESSAGES_TRANSLATED_LOCALES(X) \
    X(de_DE, "German")                 \
    X(es_ES, "Spanish")                \
    X(fr_FR, "French")                 \
    X(it_IT, "Italian")                \
    X(ja_JP, "Japanese")               \
    X(nl_NL, "Dutch")                  \
    X(ru_RU, "Russian")                \
    X(zh_CN, "Chinese")                \
    X(zh_TW, "Chinese TW")             \
    X(pl_PL, "Polish")                 \
    X(pt_BR, "Brazilian Portuguese")   \
    X(ko_KR, "Korean")

#endif
