#ifndef MESSAGES_MESSAGEFORMAT_H
#define MESSAGES_MESSAGEFORMAT_H

#include <boost/format.hpp>

#include "messages/Messages.h"

// A format object over the catalog text of an id, to be filled with % in the
// order of its placeholders. A translation (or the marked text of a missing
// id) with fewer or more placeholders than arguments still formats instead
// of throwing.
inline boost::format messageFormat(const char* id)
{
    Messages msg;
    boost::format f(msg.getMessage(id));
    f.exceptions(boost::io::all_error_bits ^
                 (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
    return f;
}

#endif
