// librpm keeps its database under the home directory; the tests and the
// rpmbuild runs they start get a home of their own.
#include <cstdlib>
#include <string>

#include "support/TempDir.h"

namespace {

struct PrivateHome {
    TempDir dir;
    PrivateHome() { ::setenv("HOME", dir.path().c_str(), 1); }
};

PrivateHome privateHome;

} // namespace
