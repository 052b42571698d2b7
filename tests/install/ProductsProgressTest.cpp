/*
 * Checks how package stages add up to a state and a percentage for each release, and how the one
 * live progress object is found. Packages are registered under a release, their stages are set by
 * name, and the figures are read through an instance or through the static read_current. The last
 * test reads from a second thread while instances are created and destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalog/Release.h"
#include "common/LogCapture.h"
#include "common/error.h"
#include "install/ProductsProgress.h"

namespace {

// Each call makes a new object, and the tests tell releases apart by pointer and not by name.
std::shared_ptr<Release> release(const std::string& name)
{
    return std::make_shared<Release>(nullptr, name, name, "1.0", "1.0", "1.0");
}

struct Figures {
    int state;
    int percent;
};

// Gives -1 for both figures when the release is not listed, which no row expects.
Figures figuresOf(ProductsProgress& progress, const std::shared_ptr<Release>& rel)
{
    std::list<ProductsProgress::ProductProgress> list;
    progress.get_progress(list);
    for (const auto& p : list)
        if (p.release == rel)
            return {p.state, p.percent};
    return {-1, -1};
}

TEST(ProductsProgress, FiguresPerRelease)
{
    // A package counts up to stage 3. Stages 1, 1, 3 and 0 give 5 of 12, so 41 after rounding
    // down. A failed package adds nothing to the sum but stays in the total: one failed and one at
    // 3 make 3 of 6, or 50. Stage 7 of 3 is held at 100 and a sum of -3 at 0.
    struct Case {
        const char* what;
        std::vector<int> stages;  // one package each; 0 registered
        bool started;
        Figures expected;
    } cases[] = {
        {"nothing done yet", {0, 0}, false, {0, 0}},
        {"external manager started", {0, 0}, true, {1, 0}},
        {"two downloaded, one installed of four", {1, 1, 3, 0}, false, {2, 41}},
        {"all installed", {3, 3}, false, {2, 100}},
        {"one failed, the other installed", {-10000, 3}, false, {-10000, 50}},
        {"all failed", {-10000}, true, {-10000, 0}},
        {"a stage above the total", {7, 0}, false, {2, 100}},
        {"a negative sum", {-3}, false, {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ProductsProgress progress;
        auto rel = release("r");
        for (size_t i = 0; i < c.stages.size(); ++i) {
            std::string name = "pkg" + std::to_string(i);
            progress.add_product_package(rel, name);
            // Stage 0 is what registration alone gives, so those packages are left without a
            // set_progress call.
            if (c.stages[i] != 0)
                progress.set_progress(c.stages[i], name);
        }
        if (c.started)
            progress.markInstallStarted();
        Figures f = figuresOf(progress, rel);
        EXPECT_EQ(c.expected.state, f.state);
        EXPECT_EQ(c.expected.percent, f.percent);
    }
}

TEST(ProductsProgress, RegistrationRulesAndLogLines)
{
    LogCapture log;
    ProductsProgress progress;
    std::list<ProductsProgress::ProductProgress> list;
    progress.get_progress(list);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(log.has("ProductsProgress::get_progress: no data for now"));

    auto first = release("first"), second = release("second");
    progress.add_product_package(first, "a");
    progress.add_product_package(first, "b");
    progress.set_progress(3, "b");
    progress.add_product_package(second, "b");  // moves to the second release, back to stage 0
    // A name that was not registered is ignored; the list still holds two releases afterwards.
    progress.set_progress(3, "never-registered");
    // "b" has left the first release, so "a" alone brings that one to 100.
    progress.set_progress(3, "a");
    EXPECT_TRUE(log.has("ProductsProgress::add_product_package: 'second': b"));
    EXPECT_TRUE(log.has("ProductsProgress::set_progress: a stage 3"));
    progress.get_progress(list);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(first, list.front().release);
    EXPECT_EQ(100, list.front().percent);
    EXPECT_EQ(second, list.back().release);
    EXPECT_EQ(0, list.back().percent);
    // A second call updates the records in place.
    progress.set_progress(3, "b");
    progress.get_progress(list);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(100, list.back().percent);
}

TEST(ProductsProgress, InstanceIsTheOnlyLiveOne)
{
    // Holds only if no earlier test left an instance alive.
    EXPECT_EQ(nullptr, ProductsProgress::instance());
    std::list<ProductsProgress::ProductProgress> list;
    EXPECT_FALSE(ProductsProgress::read_current(list));
    {
        ProductsProgress one;
        EXPECT_EQ(&one, ProductsProgress::instance());
        one.add_product_package(release("r"), "p");
        EXPECT_TRUE(ProductsProgress::read_current(list));
        EXPECT_EQ(1u, list.size());
        // Making a second object is allowed; the error comes from asking which one is current.
        ProductsProgress two;
        try {
            ProductsProgress::instance();
            ADD_FAILURE() << "two instances";
        } catch (const error& e) {
            EXPECT_EQ(3, e.e_class);
            EXPECT_NE(std::string::npos, e.getText().find("ProductsProgress, line 31."));
        }
        EXPECT_THROW(ProductsProgress::read_current(list), error);
    }
    // Both objects died with the block, so there is no current one again.
    EXPECT_EQ(nullptr, ProductsProgress::instance());
}

// The web side reads while the installing thread creates and destroys its
// back-ends; under the sanitizers a reader that kept a dying instance fails.
TEST(ProductsProgress, ReadingFromAnotherThreadWhileInstancesComeAndGo)
{
    std::atomic<bool> stop(false);
    std::thread reader([&] {
        while (!stop) {
            std::list<ProductsProgress::ProductProgress> list;
            // The result is not checked, since the reader may find an instance or none at any
            // moment.
            ProductsProgress::read_current(list);
        }
    });
    auto rel = release("r");
    for (int i = 0; i < 100; ++i) {
        // Destroyed at the end of each turn, before the next is made. Two live at once would make
        // read_current throw in the reader, and an exception leaving a thread ends the program.
        std::unique_ptr<ProductsProgress> progress(new ProductsProgress);
        for (int p = 0; p < 20; ++p)
            progress->add_product_package(rel, "pkg" + std::to_string(p));
        progress->set_progress(3, "pkg1");
    }
    // Must come before join, as the reader loops until it sees the flag.
    stop = true;
    reader.join();
}

}  // namespace
