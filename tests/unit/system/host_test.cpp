// Runs inside the private network namespace of the test wrapper, with its own
// UTS namespace on top so that host names can be set freely. Interfaces are
// dummy devices; name lookups go through /etc/hosts only (the wrapper's
// overlay keeps the machine's files untouched).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/system/HostUtils.h"
#include "common/base/Log.h"
#include "common/base/error.h"
#include "unit/file_environment.h"
#include "unit/test_files.h"

namespace {

// ASSERT_EQ leaves only this helper, not the test that called it: a command that fails inside a
// test body is recorded as a failure, but the body runs on. In SetUp() the recorded failure makes
// gtest skip the body.
void sh(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

using testutil::slurp;
using testutil::spit;
// Writes the whole hosts file anew, so the entries of an earlier call are gone and a name left out
// of hosts can no longer be resolved.
void set_host(const std::string& name, const std::string& hosts) {
    ASSERT_EQ(sethostname(name.c_str(), name.size()), 0);
    spit("/etc/hosts", "127.0.0.1 localhost\n" + hosts);
}

class HostEnv : public testing::Environment {
public:
    void SetUp() override {
        // Must come before any set_host(): without a UTS namespace of its own, the process would
        // rename the host for everything sharing the one it started in.
        ASSERT_EQ(unshare(CLONE_NEWUTS), 0) << "needs the test wrapper's root namespaces";
        // With files as the only source, a name missing from /etc/hosts fails at once and no name
        // server is asked.
        spit("/etc/nsswitch.conf", "hosts: files\n");
        spit("/etc/resolv.conf", "nameserver 127.0.0.1\n");
        Log::open_file("/tmp/host.log", true);
        Log::file_threshold = 3;
    }
};
// The initialiser runs during static initialisation, so the environment is registered before the
// tests start.
const auto* const env = testutil::addFileEnvironment(__FILE__, new HostEnv);

// A link device of our own: a dummy where the kernel has them, else one end
// of a veth pair (its peer carries no address and so is never listed).
std::string add_link(const std::string& name) {
    // The braces keep the two attempts together when a caller puts commands in front. In the shell
    // && and || bind equally from the left, so without them a failure of an earlier command would
    // start the veth fallback.
    return "{ ip link add " + name + " type dummy 2>/dev/null || ip link add " + name +
           " type veth peer name " + name + "p; }";
}

// dum0 10.20.30.40/24 with the alias dum0:1 10.20.31.5/16, dum1 192.168.7.9/28
// with a netmask that sorts it after dum0 by name only.
class Interfaces : public testing::Test {
protected:
    void SetUp() override {
        // dum0:1 is only a label on the second address, not a device, which is why the listing is
        // expected to show it as an entry of its own without a MAC.
        sh(add_link("dum0") + " && ip link set dum0 address 02:00:00:aa:bb:01 && "
           "ip addr add 10.20.30.40/24 dev dum0 && "
           "ip addr add 10.20.31.5/16 dev dum0 label dum0:1 && ip link set dum0 up");
        sh(add_link("dum1") + " && ip link set dum1 address 02:00:00:aa:bb:02 && "
           "ip addr add 192.168.7.9/28 dev dum1 && ip link set dum1 up");
    }
    void TearDown() override {
        // The result is ignored because gtest calls TearDown() even after SetUp() failed halfway,
        // when one of the devices may not exist.
        std::system("ip link del dum0 2>/dev/null; ip link del dum1 2>/dev/null");
    }
};

// Returns the text of the raised error. If nothing is raised, the caller gets a fixed string that
// matches no expected message, so its comparison fails and shows the reason.
std::string error_text(void (*f)()) {
    try {
        f();
    } catch (const error& e) {
        EXPECT_EQ(e.eclass, 0);
        return e.message();
    }
    return "(nothing raised)";
}

InterfaceEntry entry(const char* name, const char* address, const char* netmask) {
    // The braces zero every field, so those not set here are equal in any two entries and cannot
    // influence a comparison.
    InterfaceEntry e{};
    std::snprintf(e.name, sizeof e.name, "%s", name);
    // inet_addr() yields network byte order, the form in which the listing tests also expect
    // addresses and masks.
    e.address = inet_addr(address);
    e.netmask = inet_addr(netmask);
    return e;
}

}  // namespace

TEST_F(Interfaces, ListedWithMacAndNetmaskWithoutLoopback) {
    // Starts at -1 so that a call which never sets the count is not mistaken for an empty list.
    int count = -1;
    std::unique_ptr<ifaceinfo[]> list = list_interfaces(&count);
    ASSERT_EQ(count, 3);
    struct Want {
        const char *name, *address, *netmask, *hw;
    } want[] = {
        {"dum0", "10.20.30.40", "255.255.255.0", "02:00:00:aa:bb:01"},
        {"dum0:1", "10.20.31.5", "255.255.0.0", ""},
        {"dum1", "192.168.7.9", "255.255.255.240", "02:00:00:aa:bb:02"},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(list[i].name, want[i].name);
        EXPECT_STREQ(list[i].address_text, want[i].address);
        EXPECT_EQ(list[i].address, inet_addr(want[i].address));
        EXPECT_STREQ(list[i].netmask_text, want[i].netmask);
        EXPECT_STREQ(list[i].hwaddr_text, want[i].hw);
    }
    // The entry after the last one has an empty name and marks the end, so the array holds at
    // least count + 1 entries.
    EXPECT_STREQ(list[3].name, "");

    // collect_interfaces() gets a bare pointer and no size, so the caller has to provide room for
    // the maximum.
    std::vector<InterfaceEntry> entries(MAX_INTERFACE_ENTRIES);
    ASSERT_EQ(collect_interfaces(entries.data()), 3);
    EXPECT_STREQ(entries[1].name, "dum0:1");
    EXPECT_EQ(entries[1].netmask, inet_addr("255.255.0.0"));
    EXPECT_STREQ(entries[2].hwaddr_text, "02:00:00:aa:bb:02");
}

// Many interfaces make the kernel's list outgrow the first buffers.
TEST(InterfacesMany, BufferGrows) {
    for (int i = 1; i <= 40; ++i)
        sh(add_link("d" + std::to_string(i)) + " && ip addr add 10.9.0." + std::to_string(i) + "/24 dev d" +
           std::to_string(i));
    int count = 0;
    std::unique_ptr<ifaceinfo[]> list = list_interfaces(&count);
    // Removed before the checks because no fixture cleans up here, and HostOnlyLoopback later
    // relies on finding no device but the loopback.
    std::system("for i in $(seq 1 40); do ip link del d$i; done");
    EXPECT_EQ(count, 40);
    // Entry 39 is d40, the device made last. If the names were ordered as plain text, d9 would
    // stand here instead.
    EXPECT_STREQ(list[39].address_text, "10.9.0.40");
}

TEST(InterfacesCompare, Order) {
    struct Case {
        InterfaceEntry a, b;
        int sign;
    } cases[] = {
        {entry("eth0", "10.0.0.1", "255.0.0.0"), entry("eth1", "1.0.0.1", "255.0.0.0"), -1},
        {entry("eth0", "10.0.0.1", "255.0.0.0"), entry("eth0:1", "1.0.0.1", "255.0.0.0"), -1},
        {entry("Eth0", "10.0.0.1", "255.0.0.0"), entry("eth0", "10.0.0.1", "255.0.0.0"), -1},
        // addresses and masks compare in host byte order
        {entry("eth0", "9.0.0.2", "255.0.0.0"), entry("eth0", "10.0.0.1", "255.0.0.0"), -1},
        {entry("eth0", "10.0.0.1", "255.255.0.0"), entry("eth0", "10.0.0.1", "255.0.0.0"), 1},
        {entry("eth0", "10.0.0.1", "255.0.0.0"), entry("eth0", "10.0.0.1", "255.0.0.0"), 0},
    };
    for (const auto& c : cases) {
        int r = compare_interfaces(&c.a, &c.b);
        // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before comparing.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.name << " " << c.b.name;
        // Swapping the arguments must flip the sign, or a sort using this function would have no
        // consistent order.
        int back = compare_interfaces(&c.b, &c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

TEST_F(Interfaces, FirstAddressIsTheFirstNameNotTheKernelOrder) {
    // the kernel lists dum2 (added first) before dum0
    sh("ip link del dum0 && " + add_link("dum2") + " && ip addr add 172.16.0.1/24 dev dum2 && " +
       add_link("dum0") + " && ip addr add 10.20.30.40/24 dev dum0");
    const char* first = get_first_ip_address();
    // TearDown() knows only dum0 and dum1, so dum2 has to go here, and before the ASSERT that
    // could leave the test.
    std::system("ip link del dum2");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "10.20.30.40");
}

TEST_F(Interfaces, CheckHostnamePassesForAnOwnAddress) {
    set_host("node1", "10.20.30.40 node1.example.test node1\n");
    EXPECT_NO_THROW(check_hostname());
    std::string log = slurp("/tmp/host.log");
    EXPECT_NE(log.find("Checking hostname is sucessfull.\n"), std::string::npos);
    // the check leaves the port free again
    EXPECT_NO_THROW(check_hostname());
}

TEST_F(Interfaces, CheckHostnameOverIPv6) {
    if (std::system("ip -6 addr show dev lo | grep -q '::1'") != 0)
        GTEST_SKIP() << "no IPv6 loopback in this namespace";
    // The name has only an IPv6 address, so the check cannot pass by way of IPv4.
    set_host("six", "::1 six\n");
    EXPECT_NO_THROW(check_hostname());
    EXPECT_NE(slurp("/tmp/host.log").find("'six' is resolved to ::1\n"), std::string::npos);
}

TEST_F(Interfaces, CheckHostnameFailures) {
    // No device in the namespace carries this address, so bind() fails with EADDRNOTAVAIL, whose
    // text appears in the message.
    set_host("elsewhere", "10.99.99.99 elsewhere\n");
    EXPECT_EQ(error_text(check_hostname),
              "Can't bind to socket: Cannot assign requested address\n"
              "(hostname='elsewhere', ip=10.99.99.99)\n");

    // another program on port 33333 of the machine's own address
    set_host("busy", "10.20.30.40 busy\n");
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(33333);
    sa.sin_addr.s_addr = inet_addr("10.20.30.40");
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // On Linux a listening socket blocks another bind() to the same address and port even if the
    // newcomer sets SO_REUSEADDR.
    ASSERT_EQ(listen(fd, 1), 0);
    EXPECT_EQ(error_text(check_hostname),
              "Can't bind to socket: Address already in use\n(hostname='busy', ip=10.20.30.40)\n");
    close(fd);

    set_host("nowhere", "");
    std::string text = error_text(check_hostname);
    // rfind() with position 0 tests for a prefix. What follows the colon is left open and is
    // printed if the check fails.
    EXPECT_EQ(text.rfind("Can't detect host nowhere IPv4/IPv6 addresses: ", 0), 0u) << text;
}

TEST_F(Interfaces, HostNameFallsBackToFirstAddress) {
    // The first name after the address is the canonical one. For node1 it contains a dot and
    // serves as both results. For lh it is localhost.localdomain, which get_fqdn() returns but
    // get_host_name() passes over in favour of dum0's address.
    struct Case {
        const char* host;
        const char* hosts;
        const char* fqdn;
        const char* name;
    } cases[] = {
        {"node1", "10.20.30.40 node1.example.test node1\n", "node1.example.test", "node1.example.test"},
        {"plain", "10.20.30.40 plain\n", "", "10.20.30.40"},         // canonical name without a dot
        {"localhost", "", "", "10.20.30.40"},                         // no dot either
        {"lh", "127.0.0.1 localhost.localdomain lh\n", "localhost.localdomain", "10.20.30.40"},
        {"unknown", "", "", "10.20.30.40"},                           // not resolvable
    };
    for (const auto& c : cases) {
        set_host(c.host, c.hosts);
        EXPECT_EQ(get_fqdn(), c.fqdn) << c.host;
        EXPECT_EQ(get_host_name(), c.name) << c.host;
    }
    std::string log = slurp("/tmp/host.log");
    EXPECT_NE(log.find("Canonname is not correct fqdn\n"), std::string::npos);
    EXPECT_NE(log.find("Unable to resolve fqdn: "), std::string::npos);
}

// Uses no fixture, so only the loopback exists, provided earlier tests removed their devices. The
// name resolves but has no dot, and there is no interface address to fall back on, which leaves an
// empty host name.
TEST(HostOnlyLoopback, NoAddressNoName) {
    set_host("plain", "10.20.30.40 plain\n");
    int count = -1;
    std::unique_ptr<ifaceinfo[]> list = list_interfaces(&count);
    EXPECT_EQ(count, 0);
    // Even an empty list is a real array holding just the end marker, so callers may read entry 0
    // without looking at the count.
    EXPECT_STREQ(list[0].name, "");
    EXPECT_EQ(get_first_ip_address(), nullptr);
    EXPECT_EQ(get_host_name(), "");
}

TEST(HostAddressText, Families) {
    addrinfo hints{};
    // AI_NUMERICHOST parses the text without any lookup. The samples are already in their shortest
    // written form, so the conversion back must give the same text.
    hints.ai_flags = AI_NUMERICHOST;
    for (const char* text : {"10.1.2.3", "fe80::1", "2001:db8::42"}) {
        addrinfo* ai = nullptr;
        ASSERT_EQ(getaddrinfo(text, nullptr, &hints, &ai), 0);
        EXPECT_EQ(address_to_string(ai), text);
        freeaddrinfo(ai);
    }
    sockaddr_storage storage{};
    storage.ss_family = AF_UNIX;
    addrinfo odd{};
    odd.ai_family = AF_UNIX;
    odd.ai_addr = reinterpret_cast<sockaddr*>(&storage);
    try {
        address_to_string(&odd);
        // FAIL() records and returns instead of throwing, so the handler below cannot swallow it.
        FAIL();
    } catch (const error& e) {
        // The number in the message is the family itself: AF_UNIX is 1.
        EXPECT_EQ(e.message(), "Unknown protocol family 1\n");
    }
}

// A fake mail command first on PATH records its arguments and its input.
class Mail : public testing::Test {
protected:
    void SetUp() override {
        mkdir("/tmp/fakebin", 0755);
        // Copied into a string before setenv(), which may invalidate the pointer getenv()
        // returned.
        old_path_ = getenv("PATH");
        setenv("PATH", ("/tmp/fakebin:" + old_path_).c_str(), 1);
        // Records of an earlier test must go, or a command that never ran would seem to have been
        // called.
        unlink("/tmp/mail.args");
        unlink("/tmp/mail.body");
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
    // Installs the fake command. It ends each argument with a NUL, so that newlines and spaces
    // inside survive, and then runs tail, which decides what happens to the input and which exit
    // status is returned.
    void fake(const std::string& tail) {
        spit("/tmp/fakebin/mail",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > /tmp/mail.args\n" + tail);
        chmod("/tmp/fakebin/mail", 0755);
    }
    std::vector<std::string> args() {
        std::vector<std::string> out;
        std::string all = slurp("/tmp/mail.args"), word;
        std::istringstream in(all);
        // Splitting at NUL keeps empty arguments. As every argument ends with one, no extra piece
        // appears after the last.
        while (std::getline(in, word, '\0'))
            out.push_back(word);
        return out;
    }
    std::string old_path_;
};

TEST_F(Mail, SubjectAndRecipientArriveUnchanged) {
    fake("cat > /tmp/mail.body\n");
    struct Case {
        std::string recipient, subject;
    } cases[] = {
        {"admin@example.test", "Orvik updated on $(touch /tmp/pwned) `touch /tmp/pwned`"},
        {"ops team@example.test", "it's \"done\"; rm -rf /tmp/x & echo $HOME \\ \n second line"},
        {"-oops@example.test", "-s"},
    };
    for (const auto& c : cases) {
        send_mail(c.recipient, c.subject, "body line 1\nbody $(line) 2\n");
        EXPECT_EQ(args(), (std::vector<std::string>{"-s", c.subject, "--", c.recipient}));
        EXPECT_EQ(slurp("/tmp/mail.body"), "body line 1\nbody $(line) 2\n");
    }
    struct stat st;
    // The file would exist if a shell had expanded the first subject.
    EXPECT_NE(stat("/tmp/pwned", &st), 0);
}

TEST_F(Mail, FailureOnlyWarns) {
    Log::open_file("/tmp/mail.log", true);
    fake("exit 3\n");  // neither reads its input nor succeeds
    // One MiB is more than a pipe holds by default on Linux, so the write cannot finish before the
    // command exits without reading. send_mail() must survive the broken pipe and still report the
    // failure.
    std::string big(1 << 20, 'x');
    EXPECT_NO_THROW(send_mail("a@example.test", "s", big));
    EXPECT_EQ(args().size(), 4u);
    std::string log = slurp("/tmp/mail.log");
    EXPECT_NE(log.find("] Warning: Failed to send the installation report by email.\n"), std::string::npos)
        << log;

    Log::open_file("/tmp/mail2.log", true);
    // The same large body with a command that reads it all must leave no warning, which shows that
    // size alone is not the cause.
    fake("cat >/dev/null\n");
    send_mail("a@example.test", "s", big);
    EXPECT_EQ(slurp("/tmp/mail2.log").find("Failed to send"), std::string::npos);

    Log::open_file("/tmp/mail3.log", true);
    unlink("/tmp/fakebin/mail");
    setenv("PATH", "/tmp/fakebin", 1);  // no mail command at all
    EXPECT_NO_THROW(send_mail("a@example.test", "s", "b"));
    EXPECT_NE(slurp("/tmp/mail3.log").find("Failed to send the installation report"), std::string::npos);
}
