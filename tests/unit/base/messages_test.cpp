/*
 * Checks how Messages picks a locale, looks up texts and logs its warnings. Cases that depend on
 * first use run their body inside EXPECT_EXIT, so a child process sets LC_ALL, builds the catalog
 * and reports through its exit code alone. The other cases share one process and one current
 * locale: a change made through one Messages object is seen by the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <thread>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "unit/test_files.h"

// Each test that depends on first use runs in its own process (see the
// death-test style fork below), since the catalog is created once.
namespace {
// LC_ALL has to be set before the first Messages object exists, and the log opened before it so
// that warnings land in the file. The result joins locale and text, as in "de_DE.UTF-8|...", so
// callers can test the prefix.
std::string first_use(const char* lang) {
    setenv("LC_ALL", lang, 1);
    Log::open_file("/tmp/msg_first_use.log", true);
    Messages m;
    std::string out = m.getLocale() + "|" + m.getMessage("error_sys_stable");
    return out;
}
using testutil::slurp;
}  // namespace

// rfind with position 0 can match only at the start, which makes it a prefix test. The empty
// pattern accepts any output on stderr.
TEST(MessagesFirstUse, GermanEnvironment) {
    EXPECT_EXIT({
        std::string r = first_use("de_DE.UTF-8");
        exit(r.rfind("de_DE.UTF-8|", 0) == 0 ? 0 : 1);
    }, testing::ExitedWithCode(0), "");
}

// "ar_EG.UTF-8" is reported as plain "ar", without country and encoding.
TEST(MessagesFirstUse, ArabicCountryAndThreeLetterCountry) {
    EXPECT_EXIT({
        std::string r = first_use("ar_EG.UTF-8");
        exit(r.rfind("ar|", 0) == 0 ? 0 : 1);
    }, testing::ExitedWithCode(0), "");
    // A three-letter country is no Arabic locale: English with the two warnings.
    EXPECT_EXIT({
        setenv("LC_ALL", "C", 1);
        Log::open_file("/tmp/msg_ar3.log", true);
        Messages().setLocale("ar_EGY.UTF-8");
        std::string log = slurp("/tmp/msg_ar3.log");
        bool ok = Messages().getLocale() == "en_US" &&
                  log.find("Warning: Locale ar_EGY.UTF-8 is not supported, used en_US.") != std::string::npos &&
                  log.find("zh_TW.UTF-8 \n") != std::string::npos;
        exit(ok ? 0 : 1);
    }, testing::ExitedWithCode(0), "");
}

// The same name gives two results: taken from the environment, "de_DE" ends as en_US, while
// setLocale completes it to "de_DE.UTF-8".
TEST(MessagesFirstUse, BareNameUnsupportedAtFirstUseButFineThroughSetLocale) {
    EXPECT_EXIT({
        std::string r = first_use("de_DE");  // may not exist as a system locale
        (void)r;
        Messages m;
        bool first_ok = m.getLocale() == "en_US";
        m.setLocale("de_DE");
        exit(first_ok && m.getLocale() == "de_DE.UTF-8" ? 0 : 1);
    }, testing::ExitedWithCode(0), "");
}

// The fallback also rewrites LC_ALL to "C" in the process. The second warning has two spaces
// because the locale name in it is empty. The getenv check avoids building a string from a null
// pointer.
TEST(MessagesFirstUse, BrokenEnvironmentLocaleFallsBack) {
    EXPECT_EXIT({
        setenv("LC_ALL", "xx_BROKEN.UTF-8", 1);
        Log::open_file("/tmp/msg_broken.log", true);
        Messages m;
        std::string name = m.getLocale();
        std::string log = slurp("/tmp/msg_broken.log");
        bool ok = name == "en_US" && std::string(getenv("LC_ALL") ? getenv("LC_ALL") : "") == "C" &&
                  log.find("Can't create locale object, check your locale settings.\nCadrelle will use en_US locale.") != std::string::npos &&
                  log.find("Warning: Locale  is not supported, used en_US.") != std::string::npos;
        exit(ok ? 0 : 1);
    }, testing::ExitedWithCode(0), "");
}

// A dash becomes an underscore and a missing encoding is added: "pt-BR" turns into "pt_BR.UTF-8".
TEST(Messages, SetLocaleNormalises) {
    Messages m;
    m.setLocale("pt-BR");
    EXPECT_EQ(m.getLocale(), "pt_BR.UTF-8");
    // "C" has no '.', becomes "C.UTF-8", which no table serves.
    m.setLocale("C");
    EXPECT_EQ(m.getLocale(), "en_US");
    // An explicit request keeps its suffix, which tells it apart from the bare "en_US" of the
    // fallback. It also leaves English set for later tests in this process.
    m.setLocale("en_US.UTF-8");
    EXPECT_EQ(m.getLocale(), "en_US.UTF-8");
}

TEST(Messages, MissingKeyWarnsOnce) {
    Log::open_file("/tmp/msg_missing.log", true);
    Messages m;
    const std::string& a = m.getMessage("no_such_key_for_test");
    const std::string& b = m.getMessage("no_such_key_for_test");
    EXPECT_EQ(a, "no_such_key_for_test_(non_localized)");
    // Equal addresses show that the second call returns the stored text instead of building
    // another.
    EXPECT_EQ(&a, &b);
    std::string log = slurp("/tmp/msg_missing.log");
    auto first = log.find("Warning: unlocalized key no_such_key_for_test");
    // Must stop here on failure: npos + 1 wraps to 0, and the search below would then pass without
    // proving anything.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Warning: unlocalized key no_such_key_for_test", first + 1), std::string::npos);
}

TEST(Messages, Languages) {
    auto l = Messages().getLanguages();
    // Stops the test on a wrong size, before the fixed indexes below could run past the end.
    ASSERT_EQ(l.size(), 32u);
    EXPECT_EQ(l[0], std::make_pair(std::string("en_US"), std::string("English")));
    EXPECT_EQ(l[17].second, "Norweigian");
    EXPECT_EQ(l[31].first, "zh_TW");
}

TEST(Messages, ConcurrentLookupsWhileLocaleChanges) {
    Log::open_file("/tmp/msg_threads.log", true);
    Messages m;
    // Taken before any switch; the reference has to outlive 200 locale changes and the insertions
    // made by the readers.
    const std::string& held = m.getMessage("error_sys_stable");
    std::atomic<bool> stop{false};
    auto reader = [&](int id) {
        for (int i = 0; !stop; ++i) {
            // Each reader cycles through 50 keys of its own, so early rounds add entries and later
            // ones find them again.
            const std::string& t = Messages().getMessage(("missing_key_" + std::to_string(id) + "_" + std::to_string(i % 50)).c_str());
            ASSERT_FALSE(t.empty());
            ASSERT_FALSE(Messages().getMessage("error_rep_again").empty());
        }
    };
    std::thread r1(reader, 1), r2(reader, 2);
    std::thread w([&] {
        const char* names[] = {"de_DE", "C", "fr_FR", "ja_JP", "en_US"};
        // The last round is i = 199, and 199 % 5 = 4 picks "en_US", so English is current again at
        // the end. "C" takes the fallback path.
        for (int i = 0; i < 200; ++i) Messages().setLocale(names[i % 5]);
        stop = true;
    });
    // The readers loop until the writer sets stop. All three threads use locals by reference and
    // must be joined before the test returns.
    w.join();
    r1.join();
    r2.join();
    EXPECT_EQ(held, "Not all packages were installed.");  // still valid
}
