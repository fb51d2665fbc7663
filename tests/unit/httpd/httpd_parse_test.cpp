// The HTTP server's pure pieces, in process: the head scanner, URL
// decoding, path squeezing, pattern matching, httpd_get_var, httpd_printf,
// the buffer counters, the option helpers and the access list. Texts are
// exact-size heap copies without a terminating NUL, so a read past their
// end is caught by the address sanitizer.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "httpd/httpd_private.h"

namespace {

// An empty text gives a vector whose data() may be null, so the empty cases also hand the function
// under test a possibly null pointer with length 0.
std::vector<char> bytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

// Scans the whole text in a single call, starting from offset 0. The result is the length of the
// head including its empty line, 0 when the head is still incomplete, or -1 when a byte is not
// allowed in it.
int headers_len(const std::string& text) {
    std::vector<char> data = bytes(text);
    size_t scanned = 0;
    return get_headers_len(data.data(), data.size(), &scanned);
}

// The request line "GET / HTTP/1.1" has 14 bytes, so the shortest ending, LF LF, gives 16, LF CR
// LF gives 17 and CRLF CRLF gives 18. Bytes after the empty line are not judged: the tab and the
// \x01 in the fourth case would be malformed inside the head.
TEST(HttpdHeadScan, LengthUpToTheEmptyLine) {
    struct Case {
        const char* label;
        std::string text;
        int expected;
    } cases[] = {
        {"LF LF", "GET / HTTP/1.1\n\n", 16},
        {"CRLF CRLF", "GET / HTTP/1.1\r\n\r\n", 18},
        {"LF CR LF", "GET / HTTP/1.1\n\r\nbody", 17},
        {"the body is not part of the head", "GET / HTTP/1.1\r\nA: b\r\n\r\n\tbody\x01", 24},
        {"no empty line yet", "GET / HTTP/1.1\r\nA: b\r\n", 0},
        {"a CR LF CR at the end is not yet an empty line", "GET /\r\n\r", 0},
        {"a lone LF at the end", "GET /\n", 0},
        {"a tab is malformed", "GET / HTTP/1.1\r\nA:\tb\r\n\r\n", -1},
        {"a NUL is malformed", std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), -1},
        {"DEL is malformed", "GET /\x7f HTTP/1.1\r\n\r\n", -1},
        {"bytes from 128 up are allowed", "GET /\xc3\xa9\xff HTTP/1.1\r\n\r\n", 21},
        {"a lone CR inside a line is allowed", "GET / HT\rTP/1.1\r\n\r\n", 19},
        {"an empty text", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(headers_len(c.text), c.expected) << c.label;
}

TEST(HttpdHeadScan, ByteByByteGivesTheSameAnswerAsAtOnce) {
    const std::string texts[] = {"GET / HTTP/1.1\r\nHost: x\r\n\r\nrest", "GET / HTTP/1.1\n\r\n",
                                 "GET / HTTP/1.1\nA: 1\n\n", "GET / HTTP\t/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r"};
    for (const std::string& text : texts) {
        int whole = headers_len(text);
        // The offset lives across the calls for one text, so each call can resume where the last
        // one stopped. It has to go back to 0 for the next text.
        size_t scanned = 0;
        int found = 0;
        // Stops at the first answer other than 0, as a server would. For the first text that is at
        // n = 27 (16 + 9 + 2), so "rest" is never supplied; for the text with the tab it is at n =
        // 11, with -1. The last text stays at 0 for every prefix.
        for (size_t n = 1; n <= text.size() && found == 0; ++n) {
            // A new allocation for every step: only the offset carries over, and a read past the n
            // bytes received so far lands outside the vector.
            std::vector<char> prefix(text.begin(), text.begin() + static_cast<long>(n));
            found = get_headers_len(prefix.data(), prefix.size(), &scanned);
            ASSERT_LE(scanned, n) << text;
        }
        EXPECT_EQ(found, whole) << text;
    }
}

std::string decoded(const std::string& text) {
    std::vector<char> src = bytes(text);
    // The extra byte keeps dst non-empty when the text is empty. The decoder is told only
    // src.size(), which is enough because an escape shrinks from three bytes to one and nothing
    // grows.
    std::vector<char> dst(src.size() + 1, '#');
    size_t n = url_decode(src.data(), src.size(), dst.data(), src.size());
    // Built from the returned length, since a decoded %00 would otherwise cut the result short.
    return std::string(dst.data(), n);
}

// A percent sign without two hex digits after it stays as it is. In "%%41" the first one is
// therefore kept and the second starts the escape, which gives "%A".
TEST(HttpdUrl, DecodingSqueezingAndMatching) {
    struct Decode {
        const char* in;
        std::string out;
    } decodes[] = {
        {"/js%2Fx", "/js/x"},     {"%2f%2F", "//"},         {"a+b", "a b"},       {"%41%4a%4A", "AJJ"},
        {"100%", "100%"},         {"%4", "%4"},             {"%4g", "%4g"},       {"%%41", "%A"},
        {"%00x", std::string("\0x", 2)},                    {"", ""},
    };
    for (const Decode& d : decodes) EXPECT_EQ(decoded(d.in), d.out) << d.in;

    // Dots that follow a separator are dropped, not resolved: "/a/../b" becomes "/a/b" and not
    // "/b". A dot inside a name, as in "a/b.c", stays.
    struct Squeeze {
        const char* in;
        const char* out;
    } squeezes[] = {
        {"//js/./x", "/js/x"}, {"/js//x", "/js/x"},  {"/a/../b", "/a/b"}, {"/.hidden", "/hidden"},
        {"\\.\\x", "\\x"},     {"/./", "/"},         {"/", "/"},          {"a/b.c", "a/b.c"},
        {"/a/...", "/a/"},     {"", ""},
    };
    for (const Squeeze& s : squeezes) {
        std::vector<char> path = bytes(s.in);
        // Works in place and returns the new length; the bytes beyond n are leftovers and are not
        // compared.
        size_t n = squeeze_path(path.data(), path.size());
        EXPECT_EQ(std::string(path.data(), n), s.out) << s.in;
    }

    // The pattern must cover the whole path, and letter case counts. A star takes any run of
    // bytes, slashes and the empty run included. For "*.png" against "/a.png.png" the star has to
    // take the first ".png" too, so stopping at the first possible fit would fail.
    struct Match {
        const char* pattern;
        const char* path;
        bool matches;
    } matches[] = {
        {"/", "/", true},
        {"/", "/x", false},
        {"/js/x", "/js/x", true},
        {"/js/x", "/JS/x", false},
        {"/js/x", "/js/x/", false},
        {"/images/*", "/images/a/b.png", true},
        {"/images/*", "/images/", true},
        {"/images/*", "/images", false},
        {"*", "", true},
        {"*.png", "/a.png.png", true},
        {"*.png", "/a.png.gif", false},
        {"/a*b*c", "/aXbYbZc", true},
        {"/a*b*c", "/aXbYbZ", false},
        {"/a**", "/a", true},
        {"", "", true},
        {"", "/", false},
    };
    for (const Match& m : matches) {
        std::vector<char> path = bytes(m.path);
        EXPECT_EQ(match_pattern(m.pattern, path.data(), path.size()), m.matches) << m.pattern << " " << m.path;
    }
}

// The path is given by its length, 4 here, while the pattern ends at its NUL. Treating the path as
// a C string would see only "/a" and wrongly match the first pattern.
TEST(HttpdUrl, APathWithANulMatchesOnlyThroughAStar) {
    const char path[] = {'/', 'a', '\0', 'b'};
    EXPECT_FALSE(match_pattern("/a", path, sizeof path));
    EXPECT_TRUE(match_pattern("/a*", path, sizeof path));
}

TEST(HttpdGetVar, FindsDecodesAndCuts) {
    struct Case {
        const char* label;
        const char* name;
        std::string text;
        // Counts the terminating NUL: with size 4, "abcdef" is cut to "abc" and the result is 3.
        int dst_size;
        int expected;
        std::string value;
    } cases[] = {
        {"at the start", "a", "a=1&b=2", 16, 1, "1"},
        {"after an ampersand", "b", "a=1&b=2", 16, 1, "2"},
        {"absent", "c", "a=1&b=2", 16, -1, ""},
        {"inside another value", "b", "a=b=1", 16, -1, ""},
        {"inside another name", "b", "ab=1", 16, -1, ""},
        {"a name without a value", "a", "a&b=2", 16, -1, ""},
        {"letter case of the name", "LOGIN", "login=root", 16, 4, "root"},
        {"the first of two", "a", "a=1&a=2", 16, 1, "1"},
        {"an empty value", "a", "a=&b=2", 16, 0, ""},
        {"decoded", "p", "p=a%26b+c%3D", 16, 6, "a&b c="},
        {"cut to the buffer", "a", "a=abcdef", 4, 3, "abc"},
        {"a buffer of one byte", "a", "a=abc", 1, 0, ""},
        {"a value that ends the text with a percent", "a", "x=1&a=ab%2", 16, 4, "ab%2"},
        {"an empty name", "", "=v&a=1", 16, 1, "v"},
        {"a value with an equals sign", "a", "a==x", 16, 2, "=x"},
    };
    for (const Case& c : cases) {
        std::vector<char> text = bytes(c.text);
        // One byte more than the function is told about; it must still be '#' afterwards.
        std::vector<char> dst(static_cast<size_t>(c.dst_size) + 1, '#');
        int n = httpd_get_var(c.name, text.data(), static_cast<int>(text.size()), dst.data(), c.dst_size);
        EXPECT_EQ(n, c.expected) << c.label;
        if (n >= 0) {
            // Reads up to the first NUL in a buffer filled with '#', so this also checks that the
            // value was terminated, even when it is empty.
            EXPECT_EQ(std::string(dst.data()), c.value) << c.label;
            EXPECT_EQ(dst[static_cast<size_t>(c.dst_size)], '#') << c.label << ": written past the buffer";
        }
    }
}

TEST(HttpdGetVar, EdgesOfTheArguments) {
    char dst[8] = "xxxxxxx";
    EXPECT_EQ(httpd_get_var("a", "a=1", 0, dst, sizeof dst), -1);
    EXPECT_EQ(httpd_get_var("a", nullptr, 3, dst, sizeof dst), -1);
    // The variable exists, so the answer is 0 bytes stored and not -1, which stands for a variable
    // that was not found.
    EXPECT_EQ(httpd_get_var("a", "a=1", 3, dst, 0), 0);
    EXPECT_EQ(dst[0], 'x') << "a destination of size 0 receives nothing";
    EXPECT_EQ(httpd_get_var("a", "a=1", -5, dst, sizeof dst), -1);
}

// The free space is size minus used, and one byte of it is kept back. With size 16 and used 12, 4
// bytes are free and 3 characters of "hello" fit; with 1 or 0 free nothing is stored and the
// result is 0.
TEST(HttpdPrintf, CutsToTheFreeSpaceMinusOne) {
    struct Case {
        int size;
        int used;
        const char* text;
        int expected;
    } cases[] = {
        {16, 0, "hello", 5},   {6, 0, "hello", 5}, {5, 0, "hello", 4}, {16, 12, "hello", 3},
        {16, 15, "hello", 0},  {16, 16, "hello", 0}, {1, 0, "x", 0},    {16, 0, "", 0},
    };
    for (const Case& c : cases) {
        std::vector<char> buf(static_cast<size_t>(c.size) + 1, '#');
        struct handler_arg arg;
        std::memset(&arg, 0, sizeof arg);
        arg.output.data = buf.data();
        arg.output.size = c.size;
        arg.output.used = c.used;
        int n = httpd_printf(&arg, "%s", c.text);
        EXPECT_EQ(n, c.expected) << c.size << "/" << c.used;
        // The counter advances by what was stored, not by the length of the full text, so a
        // following call would continue right after the cut.
        EXPECT_EQ(arg.output.used, c.used + c.expected);
        EXPECT_EQ(std::string(buf.data() + c.used, static_cast<size_t>(n)), std::string(c.text, static_cast<size_t>(n)));
        EXPECT_EQ(buf[static_cast<size_t>(c.size)], '#') << "written past the buffer";
    }
    // Zeroed, this has a null output buffer of size 0; printing into it must store nothing and
    // return 0.
    struct handler_arg none;
    std::memset(&none, 0, sizeof none);
    EXPECT_EQ(httpd_printf(&none, "%d", 42), 0);
}

TEST(HttpdIo, CountersAndMemoryOnFirstUse) {
    struct io io;
    io_init(&io, 8);
    EXPECT_EQ(io.buf, nullptr);
    // The space is counted from the size given to io_init, before any memory exists; io_reserve
    // has to come before the first write.
    EXPECT_EQ(io_space_len(&io), 8u);
    ASSERT_EQ(io_reserve(&io), 0);
    std::memcpy(io_space(&io), "abcdef", 6);
    io_inc_head(&io, 6);
    io_inc_tail(&io, 4);
    EXPECT_EQ(io_data_len(&io), 2u);
    EXPECT_EQ(io_space_len(&io), 2u);
    // Room also counts the 4 consumed bytes at the front: 8 - 2 unread = 6, while only 8 - 6 = 2
    // are free behind the data. Compacting moves "ef" to the front and turns that room into usable
    // space.
    EXPECT_EQ(io_room(&io), 6u);
    io_compact(&io);
    EXPECT_EQ(std::string(io_data(&io), 2), "ef");
    EXPECT_EQ(io_space_len(&io), 6u);
    io_inc_tail(&io, 2);
    EXPECT_EQ(io.head + io.tail, 0u) << "an emptied buffer starts again at 0";
    // The total keeps counting the bytes put in and does not go back to 0 with the counters.
    EXPECT_EQ(io.total, 6u);
    io_release(&io);
    EXPECT_EQ(io.buf, nullptr);
}

TEST(HttpdIoDeathTest, ABrokenCounterStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct io io;
    io_init(&io, 8);
    ASSERT_EQ(io_reserve(&io), 0);
    io_inc_head(&io, 2);
    // Consuming 3 bytes when 2 are held breaks the invariant. The statement dies in a child
    // process, so the counters here are unchanged for the next check, where 2 + 7 exceeds the size
    // of 8.
    EXPECT_DEATH(io_inc_tail(&io, 3), "buffer invariant broken");
    EXPECT_DEATH(io_inc_head(&io, 7), "buffer invariant broken");
    io_release(&io);
    // Two unread bytes are still held at the release. Since free accepts null, this line works
    // whether the pointer was cleared or the memory was kept.
    std::free(io.buf);
}

TEST(HttpdOptions, BooleansAndLists) {
    struct Bool {
        const char* value;
        bool expected;
    } bools[] = {{"1", true},   {"yes", true}, {"true", true},  {"on", true},  {"Yes", false}, {"TRUE", false},
                 {"0", false},  {"no", false}, {"", false},     {" yes", false}, {nullptr, false}};
    // Streaming a null char pointer is undefined, hence the substitute text for the nullptr case.
    for (const Bool& b : bools) EXPECT_EQ(is_true(b.value), b.expected) << (b.value ? b.value : "(null)");

    // Static, so that the lambdas can reach it without a capture; a lambda with a capture would
    // not convert to a plain function pointer. It outlives a run of the test, so it is cleared
    // before use.
    static std::vector<std::string> items;
    items.clear();
    for_each_item(" 8447, 8448,,8449\t8450 ,", [](struct server_ctx*, const char* item) { items.push_back(item); },
                  nullptr);
    EXPECT_EQ(items, (std::vector<std::string>{"8447", "8448", "8449", "8450"}));
    items.clear();
    for_each_item(" , ", [](struct server_ctx*, const char* item) { items.push_back(item); }, nullptr);
    EXPECT_TRUE(items.empty());
}

// Builds a client address for the access list; sockaddr_storage is large enough for either family,
// and the port stays 0.
struct sockaddr_storage ipv4(const char* text) {
    struct sockaddr_storage ss;
    std::memset(&ss, 0, sizeof ss);
    struct sockaddr_in* sin = reinterpret_cast<struct sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, text, &sin->sin_addr);
    return ss;
}

struct sockaddr_storage ipv6(const char* text) {
    struct sockaddr_storage ss;
    std::memset(&ss, 0, sizeof ss);
    struct sockaddr_in6* sin6 = reinterpret_cast<struct sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &sin6->sin6_addr);
    return ss;
}

TEST(HttpdAcl, TheLastMatchingEntryDecides) {
    const char* argv[] = {"test", "-ports", "", "-acl", "-0.0.0.0/0, +127.0.0.0/8, -127.0.0.2, +10.1.2.3/32", nullptr};
    struct server_ctx* ctx = httpd_init(5, argv);
    struct Case {
        struct sockaddr_storage sa;
        bool allowed;
        const char* label;
    } cases[] = {
        {ipv4("127.0.0.1"), true, "inside the allowed network"},
        {ipv4("127.0.0.2"), false, "denied after the network"},
        {ipv4("192.168.1.1"), false, "only the first entry matches"},
        {ipv4("10.1.2.3"), true, "a host entry"},
        {ipv4("10.1.2.4"), false, "beside the host entry"},
        {ipv6("::ffff:127.0.0.1"), true, "an IPv4 client of the dual-stack listener"},
        {ipv6("::ffff:127.0.0.2"), false, "a denied IPv4 client of the dual-stack listener"},
        {ipv6("::1"), false, "an IPv6 client, which no entry can name"},
    };
    for (const Case& c : cases) EXPECT_EQ(acl_allows(ctx, &c.sa), c.allowed) << c.label;
    // Each context is released before the variable takes the next one.
    httpd_fini(ctx);

    const char* none[] = {"test", "-ports", "", nullptr};
    ctx = httpd_init(3, none);
    struct sockaddr_storage v6 = ipv6("::1");
    EXPECT_TRUE(acl_allows(ctx, &v6)) << "without a list everyone connects";
    httpd_fini(ctx);
}

}  // namespace
