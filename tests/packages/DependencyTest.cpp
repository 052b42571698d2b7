#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/StringPool.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/DependencyFile.h"
#include "packages/DependencyLogical.h"
#include "packages/ObjectPool.h"
#include "packages/Package.h"
#include "packages/Version.h"

namespace {

std::string printed(const Dependency& d)
{
    std::ostringstream out;
    out << d;
    return out.str();
}

DependencyPtr<DependencyLogical> dep(const std::string& text)
{
    return newDependency<DependencyLogical>(text);
}

const int32_t REGULAR = 0100755;  // 33261
const int32_t SYMLINK = 0120777;
const int32_t DIRECTORY = 040755;

// Whether the block at p is the next one the pool hands out for its size:
// the pool reuses the block freed last first, so this tells whether a
// dependency's memory was given back.
// Whether the pool's next block for a dependency of the given size, made
// with its resolver list in front or without, is where the one at p was.
bool givenBack(const void* p, size_t size, bool withResolvers = true)
{
    const size_t ahead = withResolvers ? sizeof(ResolverList) : 0;
    void* next = ObjectPool::take(ahead + size);
    ObjectPool::give(next, ahead + size);
    return static_cast<char*>(next) + ahead == p;
}

// count dependencies "t = 0", "t = 1", ..., each also put into the list.
std::vector<DependencyPtr<DependencyLogical> > fill(ResolverList& list, size_t count)
{
    std::vector<DependencyPtr<DependencyLogical> > targets;
    for (size_t i = 0; i < count; ++i) {
        targets.push_back(dep("t = " + std::to_string(i)));
        list.push_back(targets.back());
    }
    return targets;
}

} // namespace

TEST(DependencyLogicalTest, ParsesNameRelationAndVersion)
{
    struct Case {
        const char* text;
        const char* name;
        int relation;
        const char* version; // null: no version
    } cases[] = {
        {"perl >= 5.8", "perl", 4, "5.8"},
        {"libc.so.6", "libc.so.6", 0, nullptr},
        {"foo = 1:2.0-3", "foo", 1, "1:2.0-3"},
        {"foo < 2", "foo", 2, "2"},
        {"foo <= 2", "foo", 3, "2"},
        {"foo > 2", "foo", 5, "2"},
        {"foo  >=  1", "foo", 4, "1"},
        {"foo 1.0", "foo 1.0", 0, nullptr},       // no relation in front of the version
        {"foo >=", "foo >=", 0, nullptr},         // no blank behind the relation
        {"< 1", "< 1", 0, nullptr},               // nothing in front of the relation
        {"/usr/bin/perl", "/usr/bin/perl", 0, nullptr},
        {"a>= 1", "a", 4, "1"},
        {"abc>= 1", "abc", 4, "1"},               // the whole name, not its first letter
        {"lib(x86-64)<= 2.5", "lib(x86-64)", 3, "2.5"},
        {"foo =< 1", "foo", 1, "1"},
        {"foo => 1", "foo", 1, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DependencyLogical d(c.text);
        EXPECT_STREQ(c.name, d.name());
        EXPECT_EQ(StringPool::intern(c.name), d.name()) << "name must be interned";
        EXPECT_EQ(c.relation, d.relation);
        if (c.version) {
            ASSERT_NE(nullptr, d.version());
            EXPECT_EQ(c.version, d.version()->toString());
        } else {
            EXPECT_EQ(nullptr, d.version());
        }
    }
}

TEST(DependencyLogicalTest, PrintsTheTextItWasReadFrom)
{
    for (const char* text : {"perl >= 5.8", "foo", "foo = 1:2.0-3", "foo < 2", "foo <= 2", "foo > 2"})
        EXPECT_EQ(text, printed(DependencyLogical(text)));
    EXPECT_EQ("abc >= 1", printed(DependencyLogical("abc>= 1")));
}

// Internal errors name the unit and the line their description gives.
TEST(DependencyTest, InternalErrorsNameTheirUnitAndLine)
{
    struct Bigger : DependencyFile {
        using DependencyFile::DependencyFile;
        char more[8] = {};
    };
    const struct {
        std::function<void()> call;
        const char* where;
    } cases[] = {
        {[] { DependencyLogical d(""); }, "DependencyLogical.cpp, line 30."},
        {[] {
             DependencyLogical d("foo = 1.0");
             d.relation = DependencyLogical::REL_NONE;
             printed(d);
         },
         "DependencyLogical.cpp, line 288."},
        {[] { delete new Bigger("/f", REGULAR, "", nullptr); }, "DependencyFile.cpp, line 178."},
        {[] { Package("foo", "1").parseRequires(); }, "Package.cpp, line 572."},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.where << ": no error";
        } catch (const error& e) {
            EXPECT_EQ(ERR_INTERNAL, e.e_class);
            EXPECT_NE(std::string::npos, e.getText().find(std::string(" ") + c.where)) << e.getText();
        }
    }
}

TEST(DependencyLogicalTest, RefusesEmptyTexts)
{
    try {
        DependencyLogical d("foo >= ");
        FAIL() << "an empty version was accepted";
    } catch (const error& e) {
        EXPECT_NE(std::string::npos, e.getText().find(Messages().getMessage("err_empty_version")));
    }
    try {
        DependencyLogical d("");
        FAIL() << "an empty dependency was accepted";
    } catch (const error& e) {
        EXPECT_EQ(3, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("An internal error occurred"));
    }
}

TEST(DependencyLogicalTest, MatchesWhenTheRangesOverlap)
{
    struct Case {
        const char* a;
        const char* b;
        bool expected;
    } cases[] = {
        {"foo = 1.0", "foo >= 1.0", true},
        {"foo = 1.0", "foo <= 1.0", true},
        {"foo = 1.0", "foo > 1.0", false},
        {"foo = 1.0", "foo < 1.0", false},
        {"foo = 1.0", "foo = 1.0", true},
        {"foo = 1.0", "foo = 1.1", false},
        {"foo < 2", "foo <= 1.5", true},
        {"foo < 2", "foo = 1.9", true},
        {"foo < 2", "foo >= 2", false},
        {"foo > 1", "foo < 2", true},
        {"foo > 2", "foo < 1", false},
        {"foo >= 2", "foo > 1", true},
        {"foo >= 1.0-5", "foo = 1.0", true},      // a missing release is not compared
        {"foo >= 1.0-5", "foo = 1.0-5", true},
        {"foo >= 1.0-5", "foo = 1.0-4", false},
        {"foo >= 1.0", "foo = 1:0.5", true},      // non-zero epoch on one side only
        {"foo = 2.0", "foo = 1:1.0", false},
        {"foo >= 2.0", "foo = 0:2.0", true},      // a zero epoch is ignored
        {"foo = 1:1.0", "foo = 2:0.5", false},
        {"foo = 2:1.0", "foo >= 1:3.0", true},
        {"foo = 1.10", "foo > 1.9", true},
        {"foo >= 1.x", "foo <= 1.", false},       // a trailing separator is fewer segments
        {"foo", "foo < 1", true},
        {"foo", "foo", true},
        {"foo", "bar", false},
        {"foo = 1.0", "bar = 1.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(c.expected, dep(c.a)->matches(dep(c.b)));
        EXPECT_EQ(c.expected, dep(c.b)->matches(dep(c.a))) << "the rule is symmetric";
    }
}

TEST(DependencyLogicalTest, NeverMatchesFilesOrNothing)
{
    auto file = newDependency<DependencyFile>("/usr/bin/foo", 0, "", nullptr);
    EXPECT_FALSE(dep("/usr/bin/foo")->matches(file));
    EXPECT_FALSE(dep("foo")->matches(static_cast<const Dependency*>(nullptr)));
}

TEST(DependencyLogicalTest, EqualityHashAndCopies)
{
    EXPECT_TRUE(dep("foo >= 1.01")->equals(dep("foo >= 1.1")));
    EXPECT_FALSE(dep("foo >= 1")->equals(dep("foo > 1")));
    EXPECT_FALSE(dep("foo >= 1")->equals(dep("foo")));
    EXPECT_TRUE(dep("foo")->equals(dep("foo")));
    EXPECT_TRUE(dep("foo >= 1")->sameName(dep("foo < 3")));
    EXPECT_EQ(dep("foo >= 1")->hash(), dep("foo")->hash());

    Package owner("owner", "1.0");
    auto original = newDependency<DependencyLogical>("foo >= 2.0-1", &owner);
    original->addResolver(dep("foo = 2.0-1"));
    {
        dependency_ptr copy = original->clone();
        auto* logical = copy->asLogical();
        ASSERT_NE(nullptr, logical);
        EXPECT_EQ(original->version(), logical->version()) << "a copy shares the version";
        EXPECT_EQ(&owner, copy->owner);
        EXPECT_FALSE(copy->getResolver(0)) << "a copy starts without resolvers";
        EXPECT_TRUE(copy->equals(original));
    }
    EXPECT_EQ("foo >= 2.0-1", printed(*original));
}

TEST(DependencyLogicalTest, DependenciesOfOneVersionTextShareItsVersion)
{
    auto a = dep("a >= 1:2.0-3");
    auto b = dep("b >= 1:2.0-3");
    ASSERT_NE(nullptr, a->version());
    EXPECT_EQ(a->version(), b->version());
    EXPECT_NE(a->version(), dep("a >= 1:2.0-4")->version());
    const Version* shared = a->version();
    a.reset();
    EXPECT_EQ("1:2.0-3", b->version()->toString()) << "the version outlives a dependency using it";
    b->parse("b", 1);
    EXPECT_EQ(nullptr, b->version());
    EXPECT_EQ(shared, dep("c = 1:2.0-3")->version());

    // A version that fails is not remembered.
    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(dep("a >= x:1"), error);
}

// The table of shared versions grows many times over on a package list:
// every text must still find its own version, never one of a text that
// begins the same.
TEST(DependencyLogicalTest, ManyVersionTextsStayShared)
{
    std::vector<std::string> texts;
    for (int i = 0; i < 12000; ++i) {
        texts.push_back(std::to_string(i / 3) + (i % 3 == 0 ? "" : i % 3 == 1 ? "-1" : "-10"));
        if (i % 1000 == 0)
            texts.push_back(std::to_string(i) + "." + std::string(600, '9'));
    }
    std::vector<const Version*> first;
    for (const std::string& text : texts)
        first.push_back(dep("x = " + text)->version());
    for (size_t i = 0; i < texts.size(); ++i) {
        auto again = dep("y >= " + texts[i]);
        ASSERT_EQ(first[i], again->version()) << texts[i];
        ASSERT_EQ(texts[i], again->version()->toString());
    }
}

// Texts met again, soon or after many others, parse as they did the first
// time: to their own name, relation and version, never another text's.
TEST(DependencyLogicalTest, TextsMetAgainParseAlike)
{
    const char* relations[] = {"=", "<", "<=", ">=", ">"};
    struct Text {
        std::string text, name, version;
        int relation;
    };
    std::vector<Text> texts;
    for (int i = 0; i < 9000; ++i) {
        const int relation = i % 6; // 0: a name alone
        Text t{"", "lib" + std::to_string(i % 1500) + (i % 2 ? "-dev" : ""), std::to_string(i % 700) + ".1",
               relation};
        t.text = relation ? t.name + " " + relations[relation - 1] + " " + t.version : t.name;
        texts.push_back(t);
    }
    // Around the longest text the table keeps, on both sides of it.
    for (size_t length = 44; length <= 52; ++length) {
        std::string name(length - 4, 'n');
        texts.push_back(Text{name + " = 1", name, "1", DependencyLogical::REL_EQ});
        texts.push_back(Text{name + " = 2", name, "2", DependencyLogical::REL_EQ});
    }
    for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < texts.size(); ++k) {
            const Text& t = texts[round == 1 ? texts.size() - 1 - k : k];
            for (int twice = 0; twice < 2; ++twice) {
                auto d = dep(t.text);
                ASSERT_STREQ(t.name.c_str(), d->name()) << t.text;
                ASSERT_EQ(t.relation, static_cast<int>(d->relation)) << t.text;
                if (t.relation)
                    ASSERT_EQ(t.version, d->version()->toString()) << t.text;
                else
                    ASSERT_EQ(nullptr, d->version()) << t.text;
            }
        }
}

TEST(DependencyLogicalTest, PiecesOfLongerTextsAndTextsWithANul)
{
    Package owner("owner", "1.0");
    const char text[] = "foo >= 1.0trailing";
    DependencyLogical piece(text, 10, &owner);
    EXPECT_EQ("foo >= 1.0", printed(piece));
    EXPECT_EQ(&owner, piece.owner);
    EXPECT_EQ(dep("foo")->name(), piece.name());
    // A NUL ends each piece of a std::string.
    auto cut = dep(std::string("foo\0bar >= 1\0x", 14));
    EXPECT_STREQ("foo", cut->name());
    EXPECT_EQ(DependencyLogical::REL_GE, cut->relation);
    EXPECT_EQ("1", cut->version()->toString());
}

TEST(DependencyTest, ResolversEndAtTheFirstGoneTarget)
{
    auto requirement = dep("foo");
    auto kept = dep("foo = 1");
    requirement->addResolver(kept);
    {
        auto gone = dep("foo = 2");
        requirement->addResolver(gone);
    }
    requirement->addResolver(kept);
    EXPECT_EQ(kept, requirement->getResolver(0));
    EXPECT_FALSE(requirement->getResolver(1));
    EXPECT_EQ(kept, requirement->getResolver(2));
    EXPECT_FALSE(requirement->getResolver(3));
}

// Provides are made without the list: it reads as empty, and filling it is
// a fault of the caller, while a copy may be resolved like any requirement.
TEST(DependencyTest, AProvideHasNoResolverList)
{
    const dependency_ptr provides[] = {newBareDependency<DependencyLogical>("foo = 1"),
                                       newBareDependency<DependencyFile>("/usr/bin/foo", REGULAR, std::string(32, 'a'), nullptr),
                                       dependency_ptr(new DependencyFile("/usr/bin/bar", SYMLINK, "foo", nullptr))};
    for (const dependency_ptr& provide : provides) {
        SCOPED_TRACE(dependencyToString(provide));
        EXPECT_TRUE(provide->resolvers().empty());
        EXPECT_FALSE(provide->getResolver(0));
        EXPECT_THROW(provide->addResolver(dep("foo = 1")), error);
        dependency_ptr copy = provide->clone();
        copy->addResolver(provides[0]);
        EXPECT_EQ(provides[0], copy->getResolver(0));
    }
}


// The list grows by moving its entries; an entry of its own pushed while it
// is full must survive the move, and clearing must let the targets go.
TEST(DependencyTest, ResolverListGrowsClearsAndLetsGo)
{
    std::vector<DependencyPtr<DependencyLogical> > targets;
    for (int i = 0; i < 40; ++i)
        targets.push_back(dep("foo = " + std::to_string(i)));
    ResolverList list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
    list.reserve(2);
    std::vector<const Dependency*> expected;
    for (const auto& target : targets) {
        list.push_back(target);
        expected.push_back(target.get());
        // The room doubles from 2, so a power of two means full.
        size_t n = list.size();
        if (n >= 2 && (n & (n - 1)) == 0) {
            list.push_back(list[0]);
            expected.push_back(targets[0].get());
        }
    }
    ASSERT_EQ(list.size(), expected.size());
    size_t at = 0;
    for (const DependencyWeakPtr& entry : list) {
        EXPECT_EQ(expected[at], entry.lock().get()) << at;
        ++at;
    }
    EXPECT_EQ(targets[0].use_count(), 1);

    DependencyWeakPtr watched = targets[5];
    list.clear();
    EXPECT_TRUE(list.empty());
    targets.clear();
    EXPECT_TRUE(watched.expired());
    auto again = dep("bar");
    list.push_back(again);
    EXPECT_EQ(again, list[0].lock());
}

// One entry is kept in the list itself and the second moves both into a
// block: every count must read back in order, take an entry of its own,
// let its targets go when cleared and be usable again.
TEST(DependencyTest, ResolverListOfEachSize)
{
    EXPECT_EQ(sizeof(void*), sizeof(ResolverList));
    for (size_t count : {0, 1, 2, 3, 4, 9}) {
        SCOPED_TRACE(count);
        ResolverList list;
        std::vector<DependencyPtr<DependencyLogical> > targets = fill(list, count);
        ASSERT_EQ(count, list.size());
        EXPECT_EQ(count == 0, list.empty());
        EXPECT_EQ(count, static_cast<size_t>(list.end() - list.begin()));
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(targets[i], list[i].lock()) << i;
        if (count > 0) {
            list.push_back(list[0]);
            ASSERT_EQ(count + 1, list.size());
            EXPECT_EQ(targets[0], list[count].lock());
            size_t at = 0;
            for (const DependencyWeakPtr& entry : list)
                EXPECT_EQ(targets[at++ % count], entry.lock());
        }

        list.clear();
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(list.begin(), list.end());
        if (count > 0) {
            const void* last = targets.back().get();
            for (auto& target : targets)
                target.reset();
            EXPECT_TRUE(givenBack(last, sizeof(DependencyLogical))) << "a cleared list still held a target";
        }

        auto again = dep("again");
        list.push_back(again);
        list.push_back(again);
        ASSERT_EQ(2u, list.size());
        EXPECT_EQ(again, list[0].lock());
        EXPECT_EQ(again, list[1].lock());
    }
}

// A gone target stays an entry that locks to nothing, and its memory stays
// until the list lets go of it; an empty reference is an entry as well.
TEST(DependencyTest, ResolverListKeepsGoneAndEmptyEntries)
{
    for (size_t count : {1, 3}) {
        SCOPED_TRACE(count);
        ResolverList list;
        std::vector<DependencyPtr<DependencyLogical> > targets = fill(list, count);
        const void* gone = targets[0].get();
        targets[0].reset();
        ASSERT_EQ(count, list.size());
        EXPECT_TRUE(list[0].expired());
        EXPECT_FALSE(list[0].lock());
        for (size_t i = 1; i < count; ++i)
            EXPECT_EQ(targets[i], list[i].lock());
        EXPECT_FALSE(givenBack(gone, sizeof(DependencyLogical)));
        list.clear();
        EXPECT_TRUE(list.empty());
        EXPECT_TRUE(givenBack(gone, sizeof(DependencyLogical)));
    }

    ResolverList list;
    list.push_back(DependencyWeakPtr());
    ASSERT_EQ(1u, list.size());
    EXPECT_TRUE(list[0].expired());
    auto target = dep("t");
    list.push_back(target);
    ASSERT_EQ(2u, list.size());
    EXPECT_FALSE(list[0].lock());
    EXPECT_EQ(target, list[1].lock());
}

// The counts live in the dependency: it must go with its last reference,
// stay readable for weak references that outlive it, and not be kept alive
// by dependencies that resolve each other.
TEST(DependencyTest, SharedOwnershipLetsGoAtTheLastReference)
{
    {
        dependency_ptr first = dep("a");
        const void* at = first.get();
        dependency_ptr copy = first;
        dependency_ptr moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(2, first.use_count());
        first = moved;
        first.reset();
        EXPECT_EQ(1, moved.use_count());
        EXPECT_FALSE(givenBack(at, sizeof(DependencyLogical)));
        moved.reset();
        EXPECT_TRUE(givenBack(at, sizeof(DependencyLogical)));
    }

    DependencyWeakPtr late;
    const void* aAt;
    const void* bAt;
    {
        dependency_ptr a = dep("a");
        dependency_ptr b = dep("b");
        aAt = a.get();
        bAt = b.get();
        a->addResolver(b);
        b->addResolver(a);
        late = a;
        EXPECT_EQ(b, a->getResolver(0));
    }
    // b went at once; a stays as memory only, for the weak reference.
    EXPECT_TRUE(givenBack(bAt, sizeof(DependencyLogical)));
    EXPECT_TRUE(late.expired());
    EXPECT_FALSE(late.lock());
    late.reset();
    EXPECT_TRUE(givenBack(aAt, sizeof(DependencyLogical)));
}

// The last reference destroys each kind as itself: a logical dependency
// goes back to the object pool, and the version it shares stays; a file
// stays in a pool of its own.
TEST(DependencyTest, EachKindIsDestroyedAsItself)
{
    auto original = dep("foo >= 2.0-1");
    dependency_ptr copy = original->clone();
    const void* at = copy.get();
    DependencyWeakPtr watch = copy;
    copy.reset();
    EXPECT_FALSE(givenBack(at, sizeof(DependencyLogical))) << "a weak reference still looks at it";
    watch.reset();
    EXPECT_TRUE(givenBack(at, sizeof(DependencyLogical)));
    EXPECT_EQ("2.0-1", original->version()->toString()) << "the shared version stays";

    // A provide has no list in front: its block is the smaller one.
    dependency_ptr provide = newBareDependency<DependencyLogical>("foo = 2.0-1");
    at = provide.get();
    provide.reset();
    EXPECT_FALSE(givenBack(at, sizeof(DependencyLogical)));
    EXPECT_TRUE(givenBack(at, sizeof(DependencyLogical), false));

    dependency_ptr file = newDependency<DependencyFile>("/usr/bin/foo", REGULAR, std::string(32, 'a'), nullptr);
    at = file.get();
    file.reset();
    EXPECT_FALSE(givenBack(at, sizeof(DependencyLogical)));
    EXPECT_FALSE(givenBack(at, sizeof(DependencyFile)));
}

// Calls through the base reach each kind's own, and the casts tell the
// kinds apart.
TEST(DependencyTest, BaseCallsAndCastsFollowTheKind)
{
    const dependency_ptr logical = dep("foo >= 1");
    const dependency_ptr file = newDependency<DependencyFile>("/usr/bin/foo", SYMLINK, "bar", nullptr);
    const struct {
        dependency_ptr d;
        Dependency::Kind kind;
        const char* name;
        const char* printed;
        dependency_ptr matching;
        dependency_ptr other;
    } cases[] = {
        {logical, Dependency::KIND_LOGICAL, "foo", "foo >= 1", dep("foo = 2"), file},
        {file, Dependency::KIND_FILE, "/usr/bin/foo", "/usr/bin/foo",
         newDependency<DependencyFile>("/usr/bin/foo", REGULAR, "", nullptr), dep("/usr/bin/foo")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dependency& d = *c.d;
        const Dependency& constant = d;
        EXPECT_EQ(c.kind, d.kind());
        const bool isLogical = c.kind == Dependency::KIND_LOGICAL;
        EXPECT_EQ(isLogical ? static_cast<void*>(&d) : nullptr, d.asLogical());
        EXPECT_EQ(isLogical ? static_cast<const void*>(&d) : nullptr, constant.asLogical());
        EXPECT_EQ(isLogical ? nullptr : static_cast<void*>(&d), d.asFile());
        EXPECT_EQ(isLogical ? nullptr : static_cast<const void*>(&d), constant.asFile());

        EXPECT_EQ(c.name, d.getName());
        EXPECT_EQ(c.printed, printed(d));
        EXPECT_EQ(c.printed, dependencyToString(c.d));
        EXPECT_TRUE(d.matches(c.matching));
        EXPECT_TRUE(d.sameName(c.matching.get()));
        EXPECT_EQ(d.hash(), c.matching->hash());
        EXPECT_FALSE(d.matches(c.other)) << "kinds never match each other";
        EXPECT_FALSE(d.sameName(c.other));
        EXPECT_FALSE(d.equals(c.other));
        EXPECT_FALSE(d.equals(dependency_ptr()));

        dependency_ptr copy = d.clone();
        EXPECT_EQ(c.kind, copy->kind());
        EXPECT_NE(c.d, copy);
        EXPECT_TRUE(copy->equals(c.d));
        EXPECT_EQ(c.printed, printed(*copy));
    }
}

// A provide can satisfy more requirements than the weak count holds.
TEST(DependencyTest, ManyWeakReferencesStayCorrect)
{
    dependency_ptr target = dep("libc6");
    std::vector<DependencyWeakPtr> watchers(70000, DependencyWeakPtr(target));
    EXPECT_EQ(target, watchers.back().lock());
    EXPECT_EQ(target, watchers.front().lock());
    watchers.resize(10);
    EXPECT_EQ(target, watchers[3].lock());
    target.reset();
    for (const DependencyWeakPtr& watcher : watchers)
        EXPECT_FALSE(watcher.lock());
    watchers.clear();
}

TEST(DependencyTest, OwnerlessDependenciesGetThePlaceholderPackage)
{
    DependencyLogical d("foo");
    ASSERT_NE(nullptr, d.owner);
    EXPECT_STREQ("dummy_masterpackage_for_dependency", d.owner->name);
    EXPECT_EQ(Package::DUMMY, d.owner->type);
    EXPECT_EQ("1.2.3", d.owner->getVersion()->toString());
    EXPECT_EQ(d.owner, DependencyLogical("bar").owner);
}

TEST(DependencyTest, RpmlibNames)
{
    EXPECT_TRUE(isRpmlibName("rpmlib(PayloadFilesHavePrefix) <= 4.0-1"));
    EXPECT_FALSE(isRpmlibName("rpmlib"));
    EXPECT_FALSE(isRpmlibName(nullptr));
    EXPECT_TRUE(isIgnoredDependencyText("rpmlib(CompressedFileNames)"));
    EXPECT_FALSE(isIgnoredDependencyText("librpm"));
}

TEST(DependencyFileTest, KeepsDigestLinkOrNothingByFileType)
{
    const std::string digest64 =
        "0123456789ABCDEF0123456789abcdefFFEEDDCCBBAA99887766554433221100";
    DependencyFile regular("/usr/bin/foo", REGULAR, digest64, nullptr);
    ASSERT_NE(nullptr, regular.digest());
    EXPECT_EQ(0x01, regular.digest()->bytes[0]);
    EXPECT_EQ(0xEF, regular.digest()->bytes[15]);
    EXPECT_EQ("0123456789abcdef0123456789abcdef", regular.getDigestText());
    EXPECT_STREQ("/usr/bin/", regular.directory());
    EXPECT_STREQ("foo", regular.basename());
    EXPECT_EQ("/usr/bin/foo", regular.getName());
    EXPECT_FALSE(regular.isDirectory());

    DependencyFile link("/usr/lib/libfoo.so", SYMLINK, "libfoo.so.1", nullptr);
    EXPECT_EQ(nullptr, link.digest());
    EXPECT_STREQ("libfoo.so.1", link.linkTarget());
    EXPECT_EQ("libfoo.so.1", link.getDigestText());

    DependencyFile dir("/usr/share/foo", DIRECTORY, "", nullptr);
    EXPECT_EQ(nullptr, dir.digest());
    EXPECT_STREQ("", dir.linkTarget());
    EXPECT_TRUE(dir.isDirectory());

    DependencyFile noMode("/etc/foo.conf", 0, std::string(32, 'a'), nullptr);
    ASSERT_NE(nullptr, noMode.digest()) << "a mode of 0 counts as a regular file";
}

TEST(DependencyFileTest, ReadsTheFirstThirtyTwoDigitsOfADigest)
{
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"00FFaA9b0123456789ABCDEFabcdef00", "00ffaa9b0123456789abcdefabcdef00"},
        {"0123456789abcdef0123456789abcdef" + std::string(32, 'z'), "0123456789abcdef0123456789abcdef"},
        // A NUL right after the 32 digits ends the text there.
        {"fedcba9876543210fedcba9876543210" + std::string(1, '\0') + std::string(31, 'z'),
         "fedcba9876543210fedcba9876543210"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DependencyFile f("/usr/bin/foo", REGULAR, c.text, nullptr);
        EXPECT_EQ(c.digest, f.getDigestText());
    }
}

TEST(DependencyFileTest, RefusesBadDigests)
{
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"abcde", "MD5 string size is not 32- 5 abcde"},
        {"0123456789abcdef0123456789abcdeg", "MD5 string contains non-hex symbol: g (103)"},
        {"G123456789abcdef0123456789abcdef", "MD5 string contains non-hex symbol: G (71)"},
        {"0123456789abcdef/123456789abcdef", "MD5 string contains non-hex symbol: / (47)"},
        {"0123456789abcdef0123456789abcde:", "MD5 string contains non-hex symbol: : (58)"},
        {"0123456789abcde@0123456789abcdef", "MD5 string contains non-hex symbol: @ (64)"},
        {"0123456789abcdef0123456789`bcdef", "MD5 string contains non-hex symbol: ` (96)"},
        {"\xff" "123456789abcdef0123456789abcdef", "MD5 string contains non-hex symbol: \xff (-1)"},
        {"0123456789abcdeg" + hex32 + "0123456789abcdef", "MD5 string contains non-hex symbol: g (103)"},
        // A NUL ends the text, which is then too short.
        {hex32 + std::string("0123\0", 5) + std::string(27, 'a'), "MD5 string size is not 32- 36"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            DependencyFile f("/usr/bin/foo", REGULAR, c.text, nullptr);
            FAIL() << "accepted";
        } catch (const error& e) {
            EXPECT_EQ(3, e.e_class);
            EXPECT_NE(std::string::npos, e.getText().find(c.message)) << e.getText();
        }
    }
}

TEST(DependencyFileTest, SamePathMatchesWhateverTheFacts)
{
    Package one("one", "1.0");
    Package two("two", "1.0");
    auto a = newDependency<DependencyFile>("/usr/bin/foo", REGULAR, std::string(32, '1'), &one);
    auto b = newDependency<DependencyFile>("/usr/bin/foo", SYMLINK, "bar", &two);
    auto other = newDependency<DependencyFile>("/usr/sbin/foo", REGULAR, "", &two);
    EXPECT_TRUE(a->matches(b));
    EXPECT_TRUE(a->equals(b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->matches(other));
    EXPECT_FALSE(a->matches(dep("/usr/bin/foo")));

    dependency_ptr copy = a->clone();
    auto* file = copy->asFile();
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(12345, file->mode);
    EXPECT_EQ(nullptr, file->digest());
    EXPECT_EQ(&one, file->owner);
    EXPECT_TRUE(copy->equals(a));
}
