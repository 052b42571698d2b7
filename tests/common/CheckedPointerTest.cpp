/*
 * Checks two pointer wrappers: using one that holds null raises an error with fixed codes and a
 * one-line text, and the autoclean kind deletes its object on reassignment or at the end of its
 * scope. Counted tallies constructions and destructions in static counters, which the ownership
 * test sets to zero first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/checked_pointer.h"

namespace {

struct Counted {
    static int alive;
    static int deleted;
    int value = 5;
    Counted() { ++alive; }
    ~Counted()
    {
        --alive;
        ++deleted;
    }
};
int Counted::alive = 0;
int Counted::deleted = 0;

// Runs use and returns the text of the error it raises, after checking the four codes. If nothing
// is thrown, it records a failure and returns an empty string.
std::string failureText(const std::function<void()>& use)
{
    try {
        use();
    } catch (const error& e) {
        EXPECT_EQ(e.e_class, 3);
        EXPECT_EQ(e.rep, 1);
        EXPECT_EQ(e.sys, 0);
        EXPECT_EQ(e.supp, 3);
        return e.getText();
    }
    ADD_FAILURE() << "no error raised";
    return std::string();
}

TEST(CheckedPointer, EmptyPointerCopiesFreelyAndThrowsOnUse)
{
    checked_pointer<Counted> empty(nullptr);
    checked_pointer<Counted> copy = empty;
    std::string arrow = failureText([&] { (void)copy->value; });
    std::string star = failureText([&] { (void)(*copy).value; });
    const std::string head = "Try of use NULL pointer: ";
    // Must stop the test on an empty text, because back() below needs at least one character.
    ASSERT_EQ(arrow.compare(0, head.size(), head), 0) << arrow;
    EXPECT_NE(arrow.find("checked_pointer.h:"), std::string::npos);
    EXPECT_EQ(arrow.back(), '\n');
    EXPECT_EQ(std::count(arrow.begin(), arrow.end(), '\n'), 1);
    EXPECT_NE(arrow, star) << "each accessor names its own line";
}

TEST(CheckedPointer, AutocleanOwnsAndDeletesOnEveryAssignment)
{
    Counted::alive = Counted::deleted = 0;
    {
        checked_autoclean_pointer<Counted> never;
    }
    EXPECT_EQ(Counted::deleted, 0);
    {
        checked_autoclean_pointer<Counted> p;
        p = new Counted;
        EXPECT_EQ(p->value, 5);
        p = new Counted;
        EXPECT_EQ(Counted::deleted, 1);
        EXPECT_EQ(Counted::alive, 1);
        p = nullptr;
        EXPECT_EQ(Counted::alive, 0);
        EXPECT_EQ(p.get(), nullptr);
        std::string text = failureText([&] { (void)p->value; });
        EXPECT_NE(text.find("Try of use NULL pointer: "), std::string::npos);
        p = new Counted;
    }
    EXPECT_EQ(Counted::alive, 0);
    // Two deletions come from assignments, the third from leaving the scope.
    EXPECT_EQ(Counted::deleted, 3);
}

} // namespace
