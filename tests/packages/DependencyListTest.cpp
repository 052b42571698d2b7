#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "packages/DependencyList.h"
#include "packages/DependencyLogical.h"

namespace {

typedef std::vector<dependency_ptr> Model;

// As an insert's position: the end; as an erase's: the last entries.
const size_t END = SIZE_MAX;

enum Op {
    PUSH,            // push_back(target)
    PUSH_MOVED,      // push_back of a temporary copy of target
    EMPLACE,         // emplace_back(target)
    FILL,            // pushes target until the list under test is full
    PUSH_OWN,        // push_back(list[arg]): an entry of its own
    INSERT_OWN,      // insert(begin, back()): an entry of its own
    INSERT,          // insert(begin + arg, target)
    INSERT_RANGE,    // insert(begin + arg, the first three targets)
    ERASE,           // erase(begin + arg)
    ERASE_RANGE,     // erase(begin + arg, begin + arg + 2)
    POP,             // pop_back()
    CLEAR,
    RESERVE,         // reserve(arg)
    ASSIGN,          // assign(the targets from arg on)
    COPY_SHORTER,    // a copy without its front assigned back
    COPY_LONGER,     // a copy with itself appended assigned back
    COPY_SELF,       // assigned to itself
    MOVE_ROUND,      // moved out and back
};

// The same code runs on the list under test and on the model: both must
// come out alike.
template <typename List>
void apply(Op op, size_t arg, List& list, const Model& targets)
{
    const dependency_ptr& target = targets[arg % targets.size()];
    switch (op) {
    case PUSH:
        list.push_back(target);
        break;
    case PUSH_MOVED:
        list.push_back(dependency_ptr(target));
        break;
    case EMPLACE:
        list.emplace_back(target);
        break;
    case FILL:
        break; // the test loop turns it into pushes
    case PUSH_OWN:
        list.push_back(list[arg]);
        break;
    case INSERT_OWN:
        list.insert(list.begin(), list.back());
        break;
    case INSERT:
        list.insert(list.begin() + static_cast<ptrdiff_t>(arg), target);
        break;
    case INSERT_RANGE:
        list.insert(list.begin() + static_cast<ptrdiff_t>(arg), targets.begin(), targets.begin() + 3);
        break;
    case ERASE:
        list.erase(list.begin() + static_cast<ptrdiff_t>(arg));
        break;
    case ERASE_RANGE:
        list.erase(list.begin() + static_cast<ptrdiff_t>(arg), list.begin() + static_cast<ptrdiff_t>(arg) + 2);
        break;
    case POP:
        list.pop_back();
        break;
    case CLEAR:
        list.clear();
        break;
    case RESERVE:
        list.reserve(arg);
        break;
    case ASSIGN:
        list.assign(targets.begin() + static_cast<ptrdiff_t>(arg), targets.end());
        break;
    case COPY_SHORTER: {
        List copy(list);
        copy.erase(copy.begin());
        list = copy;
        break;
    }
    case COPY_LONGER: {
        List copy(list);
        copy.insert(copy.end(), list.begin(), list.end());
        list = copy;
        break;
    }
    case COPY_SELF: {
        List& same = list;
        list = same;
        break;
    }
    case MOVE_ROUND: {
        List moved(std::move(list));
        list = std::move(moved);
        break;
    }
    }
}

} // namespace

// Each step runs on a DependencyList and on a std::vector; after each the
// entries must be the same and no reference may be lost or kept twice.
TEST(DependencyListTest, FollowsAVectorStepByStep)
{
    Model targets;
    for (int i = 0; i < 6; ++i)
        targets.push_back(newDependency<DependencyLogical>("cap" + std::to_string(i)));

    const struct Step {
        Op op;
        size_t arg;
    } steps[] = {
        // Growth, with entries of its own pushed while full.
        {ASSIGN, 3}, {PUSH_OWN, 0}, {FILL, 1}, {PUSH_OWN, END}, {PUSH_MOVED, 2}, {EMPLACE, 4}, {FILL, 3},
        {INSERT_OWN, 0},
        // Inserts at the front, in the middle and at the end, with room and without.
        {INSERT, 0}, {INSERT, 8}, {INSERT, END}, {FILL, 5}, {INSERT, END}, {INSERT, 4}, {INSERT_RANGE, 0},
        {INSERT_RANGE, 5}, {INSERT_RANGE, END}, {FILL, 1}, {INSERT_RANGE, 10},
        // Erases at the front, in the middle and at the end.
        {ERASE, 0}, {ERASE, 10}, {ERASE, END}, {ERASE_RANGE, 0}, {ERASE_RANGE, 12}, {ERASE_RANGE, END}, {POP, 0},
        // Copies into the room there is and into more.
        {COPY_SHORTER, 0}, {COPY_LONGER, 0}, {COPY_LONGER, 0}, {COPY_SELF, 0}, {MOVE_ROUND, 0}, {COPY_SHORTER, 0},
        // Starting again in the room that is left.
        {CLEAR, 0}, {PUSH_OWN, 0}, {RESERVE, 400}, {INSERT_RANGE, 1}, {ASSIGN, 1}, {ASSIGN, 4}, {RESERVE, 0},
        {CLEAR, 0}, {ASSIGN, 0}, {MOVE_ROUND, 0}, {INSERT, END},
    };

    DependencyList list;
    Model model;
    int step = 0;
    int ownWhileFull = 0;
    for (const Step& s : steps) {
        ++step;
        if (s.op == PUSH_OWN && model.empty()) {
            // On an empty list the step pushes a target first.
            apply(PUSH, s.arg, list, targets);
            apply(PUSH, s.arg, model, targets);
        }
        if (s.op == FILL) {
            const size_t room = list.capacity() - list.size();
            for (size_t i = 0; i < room; ++i) {
                apply(PUSH, s.arg, list, targets);
                apply(PUSH, s.arg, model, targets);
            }
            ASSERT_EQ(list.size(), list.capacity()) << "step " << step;
            continue;
        }
        // Positions count entries, which must be there.
        const bool positional =
            s.op == PUSH_OWN || s.op == INSERT || s.op == INSERT_RANGE || s.op == ERASE || s.op == ERASE_RANGE;
        const size_t span = s.op == ERASE_RANGE ? 2 : s.op == ERASE || s.op == PUSH_OWN ? 1 : 0;
        const size_t arg = s.arg == END ? model.size() - span : s.arg;
        if (positional) {
            ASSERT_LE(arg + span, model.size()) << "step " << step;
        }
        if ((s.op == PUSH_OWN || s.op == INSERT_OWN) && list.size() == list.capacity())
            ++ownWhileFull;
        apply(s.op, arg, list, targets);
        apply(s.op, arg, model, targets);

        ASSERT_EQ(model.size(), list.size()) << "step " << step;
        EXPECT_EQ(model.empty(), list.empty()) << "step " << step;
        EXPECT_GE(list.capacity(), list.size()) << "step " << step;
        EXPECT_TRUE(std::equal(model.begin(), model.end(), list.begin())) << "step " << step;
        for (size_t i = 0; i < targets.size(); ++i) {
            const long held = std::count(model.begin(), model.end(), targets[i]);
            EXPECT_EQ(1 + 2 * held, targets[i].use_count()) << "step " << step << ", target " << i;
        }
    }
    EXPECT_GE(ownWhileFull, 3) << "the table grows the list under its own entries";
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(model.front(), list.front());
    EXPECT_EQ(model.back(), list.back());
    EXPECT_EQ(model[1], list.at(1));
    EXPECT_THROW(list.at(list.size()), std::out_of_range);

    DependencyList copy(list);
    EXPECT_TRUE(copy == list);
    copy.back() = targets[0] == copy.back() ? targets[1] : targets[0];
    EXPECT_TRUE(copy != list) << "a copy has entries of its own";

    model.clear();
    list.clear();
    copy = list;
    for (const dependency_ptr& target : targets)
        EXPECT_EQ(1, target.use_count()) << "cleared lists let go";
}

// Empty costs one null pointer; the room doubles as it grows and stops at
// the 32-bit count.
TEST(DependencyListTest, GrowsByDoublingFromNothing)
{
    EXPECT_EQ(sizeof(void*), sizeof(DependencyList));
    DependencyList list;
    list.reserve(0);
    EXPECT_EQ(nullptr, list.data());
    EXPECT_EQ(list.begin(), list.end());

    const dependency_ptr target = newDependency<DependencyLogical>("cap");
    int moves = 0;
    for (int i = 0; i < 5000; ++i) {
        const dependency_ptr* before = list.data();
        list.push_back(target);
        moves += list.data() != before;
    }
    EXPECT_LE(moves, 14) << "5000 entries take about log2(5000) moves";
    EXPECT_LT(list.capacity(), 2 * 5000u + 2) << "no more than doubled room";

    const dependency_ptr* kept = list.data();
    const size_t room = list.capacity();
    list.clear();
    EXPECT_EQ(kept, list.data()) << "clear keeps the room, as a vector does";
    EXPECT_EQ(room, list.capacity());

    list.push_back(target);
    EXPECT_EQ(UINT32_MAX, DependencyList::max_size());
    EXPECT_THROW(list.reserve(size_t(UINT32_MAX) + 1), std::length_error);
    EXPECT_EQ(kept, list.data()) << "a refused reserve changes nothing";
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(target, list[0]);
}

// Most lists hold one entry: it sits in the list's own word, with no block,
// and the list goes back to nothing when it leaves.
TEST(DependencyListTest, ASingleEntryNeedsNoBlock)
{
    const dependency_ptr a = newDependency<DependencyLogical>("a");
    const dependency_ptr b = newDependency<DependencyLogical>("b");
    DependencyList list;
    list.reserve(1);
    list.push_back(a);
    const auto* word = reinterpret_cast<const unsigned char*>(&list);
    EXPECT_EQ(static_cast<const void*>(word), static_cast<const void*>(list.data())) << "no block";
    EXPECT_EQ(1u, list.capacity());
    EXPECT_EQ(2, a.use_count());

    DependencyList copy(list);
    EXPECT_EQ(static_cast<const void*>(&copy), static_cast<const void*>(copy.data()));
    EXPECT_TRUE(copy == list);
    DependencyList other;
    other.push_back(b);
    other.swap(copy);
    EXPECT_EQ(a, other[0]);
    EXPECT_EQ(b, copy[0]);

    // A null entry cannot stand for itself: it takes a block.
    DependencyList holdsNull;
    holdsNull.push_back(dependency_ptr());
    EXPECT_EQ(1u, holdsNull.size());
    EXPECT_NE(static_cast<const void*>(&holdsNull), static_cast<const void*>(holdsNull.data()));
    EXPECT_FALSE(holdsNull[0]);

    // Each way out leaves an empty list that lets its entry go.
    const struct {
        const char* how;
        void (*leave)(DependencyList&);
    } exits[] = {
        {"erase", [](DependencyList& l) { EXPECT_EQ(l.end(), l.erase(l.begin())); }},
        {"pop_back", [](DependencyList& l) { l.pop_back(); }},
        {"clear", [](DependencyList& l) { l.clear(); }},
        {"assign nothing", [](DependencyList& l) { l = DependencyList(); }},
    };
    for (const auto& exit : exits) {
        DependencyList one;
        one.insert(one.begin(), b);
        ASSERT_EQ(3, b.use_count()) << exit.how;
        exit.leave(one);
        EXPECT_TRUE(one.empty()) << exit.how;
        EXPECT_EQ(nullptr, one.data()) << exit.how;
        EXPECT_EQ(2, b.use_count()) << exit.how;
        one.push_back(a);
        EXPECT_EQ(a, one.front()) << exit.how;
    }
}
