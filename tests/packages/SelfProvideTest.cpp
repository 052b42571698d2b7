#include <gtest/gtest.h>

#include <memory>

#include "common/error.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "PackageFixtures.h"

namespace {

// Whatever record the cache reader accepts, its package provides itself:
// the callers (the resolver, obsoletes, extensions) ask without a guard.
TEST(SelfProvideTest, EveryAcceptedRecordProvidesItself)
{
    const char* records[] = {
        "N:foo\nV:1.0\nX:\n",
        // The version's text reads as a relation with an empty version.
        "N:foo\nV:= -\nX:\n",
        "N:foo\nV:< -\nL:1\nX:\n",
        "N:foo bar\nV:1\nX:\n",
        "N:foo =\nV:1\nX:\n",
        "N:<\nV:=\nX:\n",
        "N:/usr/bin/foo\nV:1\nX:\n",
    };
    for (const char* record : records) {
        fixtures::TextFile file(record);
        std::unique_ptr<Package> package;
        try {
            package.reset(Package::createFromCache(file.get(), nullptr));
        } catch (const error&) {
            continue;  // refused when read is as good
        }
        try {
            const dependency_ptr& self = package->getSelfProvide();
            EXPECT_TRUE(self->isSatisfiedBy(package.get())) << record;
        } catch (const error& e) {
            ADD_FAILURE() << record << ": " << e.getText();
        }
    }
}

}  // namespace
