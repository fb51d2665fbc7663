// How the package model stores what it reads: the grouped indexes of the
// repository's caches, the pooled slots of dependencies, versions shared by
// named dependencies, and file provides kept compact until asked for, which
// must answer every question as the same provides made as objects do.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/Regexp.h"
#include "common/base/SlotPool.h"
#include "common/base/md5.h"
#include "common/packages/Dependency.h"
#include "common/packages/GroupedIndex.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/packages/Version.h"
#include "unit/package_model_support.h"

namespace {

const char* key(const std::string& text) { return StringPool::intern(text); }

std::vector<int> values(GroupedIndex<int>::range_t r) { return std::vector<int>(r.first, r.second); }

std::unique_ptr<Package> read_one(const std::string& record) {
    auto f = pmtest::memfile(record);
    int counter = 0;
    return std::unique_ptr<Package>(Package::createFromCache(f.get(), counter));
}

std::string printed(const DependencyPtr& d) {
    std::ostringstream os;
    os << d;
    return os.str();
}

const std::string kMd5A = "0123456789abcdef0123456789abcdef";
const std::string kMd5B = "fedcba9876543210fedcba9876543210";

std::string file(const std::string& path, int mode, const std::string& text) {
    return "P:" + path + "\nm:" + std::to_string(mode) + "\n5:" + text + "\n";
}

std::string rec(const std::string& name, const std::string& version, const std::string& arch,
                const std::string& lines) {
    return "F:" + name + "-" + version + "." + arch + ".rpm\nN:" + name + "\nV:" + version + "\nA:" + arch + "\n" +
           lines + "X:\n\n";
}

}  // namespace

// ---------------------------------------------------------------- grouped index

TEST(GroupedIndex, GroupsKeepTheReverseOfTheirArrival) {
    const char* a = key("grp-a");
    const char* b = key("grp-b");
    const char* c = key("grp-c");
    const std::vector<std::pair<GroupKey, int>> input = {
        {{a, nullptr}, 1}, {{b, nullptr}, 2}, {{a, nullptr}, 3}, {{a, b}, 4}, {{a, nullptr}, 5}, {{b, nullptr}, 6},
    };
    GroupedIndex<int> index;
    index.build(input.size(), [&input](const std::function<void(const GroupKey&, const int&)>& take) {
        for (const auto& kv : input) take(kv.first, kv.second);
    });
    EXPECT_EQ(index.size(), 6u);
    EXPECT_EQ(index.groups(), 3u);
    // The order the hashed multimaps gave: the latest first.
    EXPECT_EQ(values(index.find(GroupKey{a, nullptr})), (std::vector<int>{5, 3, 1}));
    EXPECT_EQ(values(index.find(GroupKey{b, nullptr})), (std::vector<int>{6, 2}));
    // A pair of pointers is a key of its own.
    EXPECT_EQ(values(index.find(GroupKey{a, b})), (std::vector<int>{4}));
    EXPECT_TRUE(values(index.find(GroupKey{c, nullptr})).empty());
    EXPECT_TRUE(values(GroupedIndex<int>().find(GroupKey{a, nullptr})).empty());

    // A copy answers alone; a rebuild starts afresh.
    GroupedIndex<int> copy = index;
    index.build(1, [&](const std::function<void(const GroupKey&, const int&)>& take) { take(GroupKey{c, nullptr}, 7); });
    EXPECT_EQ(values(copy.find(GroupKey{a, nullptr})), (std::vector<int>{5, 3, 1}));
    EXPECT_TRUE(values(index.find(GroupKey{a, nullptr})).empty());
    EXPECT_EQ(values(index.find(GroupKey{c, nullptr})), (std::vector<int>{7}));
}

TEST(GroupedIndex, ManyGroupsGrowTheTable) {
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("grown-" + std::to_string(i));
    GroupedIndex<int> index;
    // A hint far too small: the table grows while the first walk runs.
    index.build(4, [&](const std::function<void(const GroupKey&, const int&)>& take) {
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 5000; ++i) take(GroupKey{key(names[i]), nullptr}, round * 10000 + i);
    });
    EXPECT_EQ(index.groups(), 5000u);
    for (int i : {0, 1, 2499, 4999}) EXPECT_EQ(values(index.find(GroupKey{key(names[i]), nullptr})), (std::vector<int>{10000 + i, i}));
}

// ---------------------------------------------------------------- pooled slots

namespace {
struct Counted {
    static int alive;
    int value;
    explicit Counted(int v) : value(v) { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;
}  // namespace

TEST(SlotPool, SlotsGivenBackAreTakenAgain) {
    auto& pool = SlotPool<24, 8>::instance();
    void* first = pool.take();
    void* second = pool.take();
    EXPECT_NE(first, second);
    pool.give(first);
    EXPECT_EQ(pool.take(), first);  // the free list first
    pool.give(second);
    pool.give(first);

    // Shared objects with their counts in one slot, destroyed when the last
    // holder goes; the slot is reused by the next one.
    const void* slot = nullptr;
    {
        std::shared_ptr<Counted> p = std::allocate_shared<Counted>(SlotAllocator<Counted>(), 7);
        std::weak_ptr<Counted> w = p;
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(p->value, 7);
        slot = p.get();
        p.reset();
        EXPECT_EQ(Counted::alive, 0);
        EXPECT_TRUE(w.expired());
    }
    std::shared_ptr<Counted> again = std::allocate_shared<Counted>(SlotAllocator<Counted>(), 8);
    EXPECT_EQ(static_cast<const void*>(again.get()), slot);
}

// ---------------------------------------------------------------- shared versions

TEST(SharedVersions, NamedDependenciesShareOneVersionPerText) {
    DependencyLogical a("libx >= 2.0-1"), b("liby = 2.0-1"), c("libx >= 2.0-2");
    EXPECT_EQ(a.getVersion(), b.getVersion());
    EXPECT_NE(a.getVersion(), c.getVersion());
    EXPECT_EQ(a.getVersion(), Version::shared("2.0-1", 5));
    // A clone shares it too, and outlives the original.
    DependencyPtr clone;
    {
        DependencyLogical d("libz <= 2.0-1");
        clone = d.clone();
        EXPECT_EQ(static_cast<const DependencyLogical*>(clone.get())->getVersion(), d.getVersion());
    }
    EXPECT_EQ(printed(clone), "libz <= 2.0-1");
    // A text Version rejects is rejected the same way, and not kept.
    EXPECT_THROW(DependencyLogical("libx >= "), error);
    EXPECT_THROW(Version::shared("-1", 2), error);
}

// ---------------------------------------------------------------- compact file provides

TEST(CompactFileProvides, MadeOnRequestInTheirPlaces) {
    auto p = read_one("N:tool\nV:1.0\nP:tool = 1.0\n" + file("/usr/bin/tool", 33261, kMd5A) + "P:tool-api\n" +
                      file("/usr/lib/tool.so", 41471, "tool.so.1") + file("/usr/share/tool", 16877, "") +
                      "P:/usr/bin/logical\nX:\n");
    // Compact until asked for: the named provides alone are objects.
    EXPECT_EQ(p->providesCount(), 6u);
    ASSERT_EQ(p->getLoadedProvides().size(), 3u);
    EXPECT_EQ(printed(p->getLoadedProvides()[1]), "tool-api");

    std::vector<Package::FileView> views;
    p->fileViews(views);
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(std::string(views[0].dir) + views[0].base, "/usr/bin/tool");
    EXPECT_EQ(md5ToHex(views[0].md5), kMd5A);
    EXPECT_STREQ(views[1].link, "tool.so.1");
    EXPECT_EQ(views[1].md5, nullptr);
    EXPECT_EQ(views[2].mode, 16877);
    for (const Package::FileView& v : views) EXPECT_EQ(v.master, p.get());

    // Asked for as objects: in the order the record gave them.
    std::vector<std::string> all;
    for (const DependencyPtr& d : p->getProvides()) all.push_back(printed(d));
    EXPECT_EQ(all, (std::vector<std::string>{"tool = 1.0", "/usr/bin/tool", "tool-api", "/usr/lib/tool.so",
                                             "/usr/share/tool", "/usr/bin/logical"}));
    EXPECT_EQ(p->getLoadedProvides().size(), 6u);
    const auto* bin = static_cast<const DependencyFile*>(p->getProvide(1).get());
    EXPECT_EQ(bin->getMd5OrLink(), kMd5A);
    EXPECT_EQ(bin->getMode(), 33261);
    EXPECT_EQ(bin->getMaster(), p.get());
    EXPECT_STREQ(static_cast<const DependencyFile*>(p->getProvide(3).get())->getLink(), "tool.so.1");
    EXPECT_FALSE(p->getProvide(5)->isFile());
    EXPECT_EQ(p->fileProvide(1), p->getProvide(3));
    EXPECT_EQ(p->fileProvide(3), DependencyPtr());

    // Views of objects are the same views.
    std::vector<Package::FileView> again;
    p->fileViews(again);
    ASSERT_EQ(again.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(again[i].dir, views[i].dir);
        EXPECT_EQ(again[i].base, views[i].base);
        EXPECT_EQ(again[i].link, views[i].link);
        EXPECT_EQ(again[i].mode, views[i].mode);
    }
}

TEST(CompactFileProvides, CopiedListsShareTheObjects) {
    auto reader = read_one("N:base\nV:2\n" + file("/etc/base.conf", 33188, kMd5B) + "X:\n");
    auto brief = read_one("N:base\nV:2\nP:base = 2\nX:\n");
    // As a full listing replaces a brief record: the old package takes the
    // new lists, and both see one set of provides, whoever asks first.
    brief->copyDependencies(reader.get());
    const DependencyPtr viaBrief = brief->getProvide(0);
    ASSERT_TRUE(viaBrief && viaBrief->isFile());
    EXPECT_EQ(reader->getProvide(0), viaBrief);
    EXPECT_EQ(viaBrief->getMaster(), reader.get());
}

namespace {

// Everything the repository answers about its packages, by their places in
// its list: the relations in their order, and the providers of some paths.
std::vector<std::string> answers(Repository& repo, const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    auto place = [&repo](const Package* p) {
        auto& all = repo.getPackages();
        return std::to_string(std::find(all.begin(), all.end(), p) - all.begin());
    };
    repo.resolve();
    for (const Package* p : repo.getPackages()) {
        std::string line = place(p) + ":";
        for (auto r : {repo.getRequiredPackages(p), repo.getConflictsOf(p), repo.getConflictersOf(p)}) {
            for (auto it = r.first; it != r.second; ++it) line += " " + place(it->second);
            line += " |";
        }
        out.push_back(line);
    }
    for (const std::string& path : paths) {
        DependencyPtr probe = DependencyFile::make(path, 0, "");
        std::string line = path + ":";
        auto r = repo.findProviders(probe);
        for (auto it = r.first; it != r.second; ++it)
            line += " " + place((*it)->getMaster()) + "/" + static_cast<const DependencyFile*>(it->get())->getMd5OrLink();
        out.push_back(line);
    }
    return out;
}

}  // namespace

TEST(CompactFileProvides, RepositoryAnswersAsWithObjects) {
    pmtest::LogCapture log;
    // Shared files with other and equal contents, links, directories, two
    // archs and two versions of one name, a file requirement and a declared
    // conflict on a path: the cases the file relations distinguish.
    const std::string records =
        rec("alpha", "1", "x86_64", "P:alpha = 1\n" + file("/usr/bin/x", 33261, kMd5A) + file("/usr/share/d", 16877, "") +
                                        file("/usr/lib/l", 41471, "one")) +
        rec("beta", "1", "x86_64", file("/usr/bin/x", 33261, kMd5B) + "P:beta = 1\n" + file("/usr/share/d", 16877, "") +
                                       file("/usr/lib/l", 41471, "two")) +
        rec("gamma", "1", "x86_64", file("/usr/bin/x", 33261, kMd5A) + file("/usr/lib/l", 41471, "one")) +
        rec("delta", "1", "x86_64", file("/usr/lib/m", 33188, kMd5A)) +
        rec("delta", "1", "i686", file("/usr/lib/m", 33188, kMd5B)) +
        rec("delta", "2", "i686", file("/usr/lib/m", 33188, kMd5B)) +
        rec("user", "1", "noarch", "R:/usr/bin/x\nR:alpha\nC:/usr/lib/l\n") +
        rec("dirfile", "1", "noarch", file("/usr/share/d", 33188, kMd5A));
    const std::vector<std::string> paths = {"/usr/bin/x", "/usr/share/d", "/usr/lib/l", "/usr/lib/m", "/nowhere"};

    auto load = [&records](Repository& repo) {
        auto f = pmtest::memfile(records);
        repo.addFromCache(f.get(), Package::T_UPDATE, Repository::DUPS_ADD, nullptr);
    };
    Repository compact;
    load(compact);
    Repository objects;
    load(objects);
    for (const Package* p : objects.getPackages()) p->getProvides();
    Repository mixed;
    load(mixed);
    for (std::size_t i = 0; i < mixed.size(); i += 2) mixed.getPackages()[i]->getProvides();

    const std::vector<std::string> expected = answers(objects, paths);
    EXPECT_EQ(answers(compact, paths), expected);
    EXPECT_EQ(answers(mixed, paths), expected);
    // The rules themselves: alpha and beta, beta and gamma conflict by
    // their files (alpha and gamma ship the same ones); delta's two archs
    // of one version do not, its other version for another arch does; a
    // file meets the directories of that path (a directory meets nothing);
    // a requirement and a
    // declared conflict on a path reach every package that ships it, the
    // latest first.
    EXPECT_EQ(expected[0], "0: | 1 | 1 6 7 |");
    EXPECT_EQ(expected[1], "1: | 2 0 | 0 2 6 7 |");
    EXPECT_EQ(expected[3], "3: | 5 | 5 |");
    EXPECT_EQ(expected[6], "6: 2 1 0 0 | 2 1 0 | |");
    EXPECT_EQ(expected[7], "7: | 1 0 | |");
    EXPECT_EQ(expected[8], "/usr/bin/x: 2/" + kMd5A + " 1/" + kMd5B + " 0/" + kMd5A);
    EXPECT_EQ(expected[12], "/nowhere:");
    EXPECT_TRUE(log.has("both have file /usr/bin/x with different md5 sum."));
}
