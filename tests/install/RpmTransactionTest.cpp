/*
 * Runs RpmTransaction against a real RPM database, with packages built on the spot by RpmBuilder
 * and wrapped in RPMPackage objects that name the built files. A transaction is filled first, then
 * checked for dependencies, then run. The first test takes a library and an application through
 * install, upgrade and erase, and asks rpm itself for the outcome. The other two stop at check or
 * add and look at the error that comes out.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/error.h"
#include "install/RpmFixture.h"
#include "install/RpmTransaction.h"
#include "packages/RPMPackage.h"

namespace {

// Real packages into the sandbox's RPM database.
class RpmTransactionSandboxed : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running, so without the variable
        // neither the database set-up below nor a test touches the machine's packages.
        ASSERT_TRUE(std::getenv("TARVO_IN_SANDBOX")) << "changes the RPM database";
        builder.initDatabaseWithShell();
    }
    // A package object for a built file.
    std::unique_ptr<RPMPackage> package(const RpmSpec& spec, const std::string& file)
    {
        // The version is joined with the release, so 2.0 and 1 become "2.0-1".
        std::unique_ptr<RPMPackage> p(new RPMPackage(spec.name, spec.version + "-" + spec.release));
        p->setFileName(file);
        return p;
    }
    static bool installed(const std::string& name) { return shOk("rpm -q " + name); }

    RpmBuilder builder;
    RpmTransaction::Texts texts;
};

TEST_F(RpmTransactionSandboxed, InstallsUpgradesAndErases)
{
    RpmSpec lib("trx-lib"), app("trx-app"), lib2("trx-lib", "2.0");
    app.requires = {"trx-lib"};
    app.post = "echo app-post > /opt/tarvo-test/app-post";
    auto libPkg = package(lib, builder.build(lib));
    auto appPkg = package(app, builder.build(app));
    {
        RpmTransaction t(texts);
        // The application goes in ahead of the library it requires, so check has to judge the
        // whole set and not the order of the adds.
        t.add(*appPkg, false);
        t.add(*libPkg, false);
        t.check();
        t.run();
    }
    EXPECT_TRUE(installed("trx-app"));
    // The file is written by the package's post script, so its content shows that the script ran
    // and not just that the package was registered.
    EXPECT_EQ("app-post\n", readFile("/opt/tarvo-test/app-post"));

    auto lib2Pkg = package(lib2, builder.build(lib2));
    {
        RpmTransaction t(texts);
        t.add(*lib2Pkg, false);
        t.check();
        t.run();
    }
    // If 1.0 had stayed beside 2.0, rpm would print two lines; the exact match shows that the add
    // replaced the old version.
    EXPECT_EQ("trx-lib-2.0-1.noarch\n", sh("rpm -q trx-lib"));
    {
        RpmTransaction t(texts);
        // A name that is not installed must not spoil the removal of the others. The last name
        // carries its version, so a removal takes "name-version" as well as the plain name.
        t.remove("trx-not-there");
        t.remove("trx-app");
        t.remove("trx-lib-2.0");
        t.check();
        t.run();
    }
    EXPECT_FALSE(installed("trx-app"));
    EXPECT_FALSE(installed("trx-lib"));
}

TEST_F(RpmTransactionSandboxed, RefusalsAndDependencyProblems)
{
    RpmSpec app("trx-needy");
    app.requires = {"trx-missing"};
    auto appPkg = package(app, builder.build(app));
    RpmTransaction t(texts);
    t.add(*appPkg, false);
    try {
        t.check();
        ADD_FAILURE() << "a missing dependency passed";
    } catch (const error& e) {
        EXPECT_EQ(5, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("could not resolve package dependencies"));
    }
    // A failed check holds no problem set: checking again frees nothing twice.
    EXPECT_THROW(t.check(), error);

    // The error classes tell the refusals apart: 5 for dependencies, 4 for a file that cannot be
    // opened, 3 for a package of type DUMMY.
    RPMPackage missing("trx-gone", "1.0-1");
    missing.setFileName("/nonexistent/trx-gone-1.0-1.noarch.rpm");
    try {
        t.add(missing, false);
        ADD_FAILURE();
    } catch (const error& e) {
        EXPECT_EQ(4, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("/nonexistent/trx-gone-1.0-1.noarch.rpm because opening"));
    }
    Package remover("trx-remover", "1.0");
    remover.setType(Package::DUMMY);
    remover.addObsolete("trx-needy");
    try {
        t.add(remover, false);
        ADD_FAILURE();
    } catch (const error& e) {
        EXPECT_EQ(3, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("pkg is dummyRemover"));
    }
    RPMPackage garbage("trx-garbage", "1.0-1");
    garbage.setFileName(builder.path() + "/garbage.rpm");
    // This file can be opened, unlike the one above, but holds no package, so the refusal has to
    // come from reading it.
    sh("echo not an rpm > '" + garbage.getFileName() + "'");
    EXPECT_THROW(t.add(garbage, false), error);
}

TEST_F(RpmTransactionSandboxed, SignatureChecks)
{
    // Only the first home's key is imported into RPM, so the second one makes signatures that are
    // well formed but come from a key RPM does not know.
    GpgHome trusted, unknown;
    trusted.makeKey("Tarvo Team <packages@tarvo.example>");
    unknown.makeKey("Stranger <stranger@example.org>");
    TempDir keys;
    sh("rpm --import '" + keys.write("k.asc", trusted.exportKey("Tarvo Team")) + "'");

    RpmSpec good("trx-signed"), bad("trx-stranger"), none("trx-unsigned");
    std::string goodFile = builder.build(good), badFile = builder.build(bad), noneFile = builder.build(none);
    RpmBuilder::sign(goodFile, trusted, "Tarvo Team <packages@tarvo.example>");
    RpmBuilder::sign(badFile, unknown, "Stranger <stranger@example.org>");
    auto goodPkg = package(good, goodFile), badPkg = package(bad, badFile), nonePkg = package(none, noneFile);

    // Each package is tried with and without the check. Without it all three pass; with it only
    // the one signed by the imported key does.
    struct Case {
        const Package* package;
        bool checkSignature;
        bool accepted;
    } cases[] = {
        {goodPkg.get(), true, true},   {goodPkg.get(), false, true},  {badPkg.get(), true, false},
        {badPkg.get(), false, true},   {nonePkg.get(), true, false},  {nonePkg.get(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package->getFileName() + (c.checkSignature ? " checked" : " unchecked"));
        // A new transaction for each case keeps a refused or accepted package from affecting the
        // next one. It is never run, so nothing gets installed.
        RpmTransaction t(texts);
        if (c.accepted) {
            EXPECT_NO_THROW(t.add(*c.package, c.checkSignature));
        } else {
            try {
                t.add(*c.package, c.checkSignature);
                ADD_FAILURE() << "accepted";
            } catch (const error& e) {
                EXPECT_NE(std::string::npos, e.getText().find("signature could not be verified with a trusted key"));
            }
        }
    }
}

}  // namespace
