/*
 * Writes a .deb file into a temporary directory, reads it back through readDeb and checks the
 * fields or the error that result. The object starts with a placeholder name and version, which
 * readDetails must replace from the package's control data.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/error.h"
#include "common/md5rep.h"
#include "messages/Text.h"
#include "packages/DebPackage.h"
#include "packages/DebVersion.h"
#include "packages/Package.h"
#include "support/TempDir.h"
#include "PackageFixtures.h"

namespace {

// The path decides which Package class is created. The unique_ptr also frees the object when
// readDetails throws.
std::unique_ptr<Package> readDeb(const std::string& path)
{
    std::unique_ptr<Package> p(createPackageObject("unread", "0", path));
    p->readDetails();
    return p;
}

} // namespace

TEST(DebPackageTest, ReadsNameVersionAndArchitecture)
{
    TempDir dir;
    std::string deb = fixtures::buildDeb(dir, "fixture_1.0~rc1-2_all.deb",
                                         "Package: fixture\nVersion: 1:1.0~rc1-2\nArchitecture: all\n"
                                         "Maintainer: Nobody <nobody@example.invalid>\n"
                                         "Description: fixture package\n");
    auto p = readDeb(deb);
    EXPECT_STREQ("fixture", p->name);
    // Asserted because the following checks dereference the version. Its epoch 1 is missing from
    // the file name, so it proves that the control data was read.
    ASSERT_NE(nullptr, dynamic_cast<DebVersion*>(p->version));
    EXPECT_EQ("1:1.0~rc1-2", p->version->toString());
    EXPECT_TRUE(*p->version < DebVersion("1:1.0-1")) << "Debian ordering";
    EXPECT_STREQ("all", p->arch);
    EXPECT_EQ(md5FileHex(deb), p->md5.toHex());
    EXPECT_EQ(static_cast<int32_t>(readFile(deb).size()), p->size);
}

TEST(DebPackageTest, FailuresNameTheFile)
{
    TempDir dir;
    // A path that needs quoting must reach dpkg as one word.
    std::string odd = dir.write("it's $(not) a deb.deb", "garbage");
    try {
        readDeb(odd);
        FAIL() << "read";
    } catch (const error& e) {
        // dpkg prints no control data, so the missing version is the fault found.
        EXPECT_EQ(3, e.e_class);
        std::string text = e.getText();
        EXPECT_EQ(0u, text.find(formatText("err_pkgread", {odd}))) << text;
        // The text carries the source position of the throw, so edits that move it in
        // DebPackage.cpp must update this string.
        EXPECT_NE(std::string::npos, text.find(" DebPackage.cpp, line 46.")) << text;
    }
}
