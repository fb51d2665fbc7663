/*
 * Answers questions about the local machine from gethostname, getaddrinfo and interface ioctls,
 * and pipes notification mail into the mail command. Interface data flows one way: list_interfaces
 * asks the kernel, collect_interfaces reduces the records to fixed-size entries, and
 * get_first_ip_address sorts those with compare_interfaces and keeps the winner. get_host_name
 * joins both halves, trying get_fqdn first and an interface address second. The lookups keep no
 * state between calls, apart from the static text buffer behind get_first_ip_address.
 * check_hostname and list_interfaces raise on failure, while get_fqdn logs and returns an empty
 * string.
 */
#include "common/system/HostUtils.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <vector>

#include "common/system/Exec.h"
#include "common/system/fileops.h"
#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"

namespace {

// Text rather than a number, because getaddrinfo takes the service as a string and writes the port
// into the address that bind later uses.
const char* const kCheckPort = "33333";

struct AddrinfoFree {
    // The list is allocated by getaddrinfo as a chain, so plain delete would be wrong;
    // freeaddrinfo releases every node from the head.
    void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};
using AddrinfoPtr = std::unique_ptr<addrinfo, AddrinfoFree>;

error host_error(const std::string& text) {
    error e(0, 0, 0, 0);
    e << text;
    return e;
}

error system_error(const std::string& text) {
    error e(4, 1, 1, 3);
    e << text;
    return e;
}

// Copies at most size - 1 bytes and always ends the text.
void copy_text(char* dest, std::size_t size, const char* src) {
    // strnlen never looks past size - 1 bytes, so src may lack a terminator: with size 16 and a
    // 20-character source, 15 bytes are copied and dest[15] is the end. A size of 0 is not
    // allowed, since size - 1 would wrap around.
    std::size_t n = ::strnlen(src, size - 1);
    std::memcpy(dest, src, n);
    dest[n] = '\0';
}

}  // namespace

std::string address_to_string(const addrinfo* ai) {
    char buf[INET6_ADDRSTRLEN] = "";
    switch (ai->ai_family) {
    case AF_INET:
        // An empty result means inet_ntop failed and left its reason in errno, which
        // check_hostname reads; an unsupported family raises instead.
        if (!::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, buf,
                         sizeof buf))
            return std::string();
        return buf;
    case AF_INET6:
        if (!::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr,
                         buf, sizeof buf))
            return std::string();
        return buf;
    default: {
        error e(0, 0, 0, 0);
        e << "Unknown protocol family " << ai->ai_family;
        throw e;
    }
    }
}

void check_hostname() {
    // The buffer starts zeroed and gethostname is offered one byte less, so the name stays
    // terminated even if it is cut.
    char host[4096] = "";
    if (::gethostname(host, sizeof host - 1) != 0)
        throw host_error("Can't get hostname");
    const std::string name = host;

    addrinfo hints{};
    // Either family is acceptable; the socket below is made from whatever family the first result
    // has.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* raw = nullptr;
    int rc = ::getaddrinfo(host, kCheckPort, &hints, &raw);
    // Ownership is taken before rc is tested, so each throw below frees the list; a null pointer
    // never reaches the deleter.
    AddrinfoPtr result(raw);
    if (rc != 0 || !raw)
        throw host_error("Can't detect host " + name + " IPv4/IPv6 addresses: " +
                         (rc != 0 ? ::gai_strerror(rc) : "no address"));

    const addrinfo* first = result.get();
    // Cleared so that the message below cannot show an error number left over from the name
    // lookup.
    errno = 0;
    std::string address = address_to_string(first);
    if (address.empty())
        throw host_error(std::string("Can not extract IP address. Error: ") + std::strerror(errno));
    Log(3) << "Checking hostname: '" << name << "' is resolved to " << address;

    fileops::UniqueFd sock(::socket(first->ai_family, first->ai_socktype | SOCK_CLOEXEC, first->ai_protocol));
    if (sock.get() < 0)
        throw host_error(std::string("Can't create socket: ") + std::strerror(errno));
    // Binding is the actual test: the kernel normally refuses an address that no local interface
    // holds, which is how a stale hosts entry or DNS record shows up. Nothing listens on the
    // socket, and only the first address of the result is tried.
    if (::bind(sock.get(), first->ai_addr, first->ai_addrlen) != 0)
        throw host_error(std::string("Can't bind to socket: ") + std::strerror(errno) + "\n" +
                         "(hostname='" + name + "', " + "ip=" + address + ")");
    // Closed by hand to see the result of close; release() gives up ownership first, so the
    // destructor does not close the same number again.
    if (::close(sock.release()) != 0)
        throw host_error(std::string("Can't close socket: ") + std::strerror(errno));
    Log(1) << "Checking hostname is sucessfull.";
}

std::string get_fqdn() {
    char host[64] = "";
    if (::gethostname(host, sizeof host - 1) != 0) {
        Log(2) << "Unable to get hostname: " << std::strerror(errno);
        return std::string();
    }
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    int rc = ::getaddrinfo(host, nullptr, &hints, &raw);
    AddrinfoPtr result(raw);
    if (rc != 0) {
        Log(2) << "Unable to resolve fqdn: " << ::gai_strerror(rc);
        return std::string();
    }
    if (!raw) {
        Log(2) << "Unable to resolve fqdn";
        return std::string();
    }
    // Only a dotted name counts: "web.example.com" is returned, a bare "web" is logged and becomes
    // an empty string. The canonical name is carried by the first node of the list, so no loop is
    // needed.
    if (raw->ai_canonname && std::strchr(raw->ai_canonname, '.'))
        return raw->ai_canonname;
    Log(2) << "Canonname is not correct fqdn";
    return std::string();
}

std::string get_host_name() {
    std::string name = get_fqdn();
    if (name.empty() || name == "localhost" || name == "localhost.localdomain") {
        // Although get_fqdn does not raise for a failed lookup, this fallback can, because
        // list_interfaces raises when the kernel query fails.
        const char* ip = get_first_ip_address();
        return ip ? ip : "";
    }
    return name;
}

std::unique_ptr<ifaceinfo[]> list_interfaces(int* count) {
    if (count)
        *count = 0;
    // No traffic passes through this socket; it only serves as the handle that the interface
    // ioctls require.
    fileops::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0)
        throw system_error(std::string("Can't create socket:") + std::strerror(errno));

    // The kernel fills at most the room it is given: grow until an answer
    // comes back shorter than the buffer.
    std::vector<ifreq> requests(2);
    ifconf conf{};
    for (;;) {
        conf.ifc_len = int(requests.size() * sizeof(ifreq));
        conf.ifc_req = requests.data();
        if (::ioctl(sock.get(), SIOCGIFCONF, &conf) < 0)
            throw system_error(std::string("unable to query SIOCGIFCONF: ") + std::strerror(errno));
        // A completely filled buffer may hide further records, so it counts as too small. With two
        // addresses the first round fills both slots, the size doubles to 4, and the second answer
        // of two records ends the loop.
        if (std::size_t(conf.ifc_len) < requests.size() * sizeof(ifreq))
            break;
        requests.resize(requests.size() * 2);
    }
    const std::size_t records = std::size_t(conf.ifc_len) / sizeof(ifreq);

    // One slot more than the kernel's records leaves room for the end marker even if none is
    // skipped. The nothrow form turns a failed allocation into the installer's own error, with the
    // element count in its text.
    std::unique_ptr<ifaceinfo[]> list(new (std::nothrow) ifaceinfo[records + 1]());
    if (!list) {
        std::ostringstream os;
        os << "Can't allocate ifaceinfo buffer from " << records << " elements";
        throw system_error(os.str());
    }

    int n = 0;
    for (std::size_t i = 0; i < records; ++i) {
        const ifreq& req = requests[i];
        const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(&req.ifr_addr);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&sin->sin_addr.s_addr);
        if (bytes[0] == 127)
            continue;
        ifaceinfo& info = list[n];
        copy_text(info.name, sizeof info.name, req.ifr_name);
        info.address = sin->sin_addr.s_addr;
        ::inet_ntop(AF_INET, &sin->sin_addr, info.address_text, sizeof info.address_text);

        ifreq query{};
        copy_text(query.ifr_name, sizeof query.ifr_name, req.ifr_name);
        // An alias such as "eth0:1" gets an empty hardware address and is not queried; for other
        // names a failed query ends the whole listing.
        if (std::strchr(info.name, ':')) {
            info.hwaddr_text[0] = '\0';
        } else {
            copy_text(info.hwaddr_text, sizeof info.hwaddr_text, "00:00:00:00:00:00");
            if (::ioctl(sock.get(), SIOCGIFHWADDR, &query) < 0)
                throw system_error("Can't get Mac-addr with SIOCGIFHWADDR");
            const unsigned char* hw = reinterpret_cast<const unsigned char*>(query.ifr_hwaddr.sa_data);
            std::snprintf(info.hwaddr_text, sizeof info.hwaddr_text, "%02x:%02x:%02x:%02x:%02x:%02x",
                          hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
        }
        // The ioctl results share a union inside ifreq, so the request is cleared and named again
        // before it is reused.
        query = ifreq{};
        copy_text(query.ifr_name, sizeof query.ifr_name, req.ifr_name);
        if (::ioctl(sock.get(), SIOCGIFNETMASK, &query) < 0) {
            // An unreadable mask does not end the listing; the address is then treated as a single
            // host.
            copy_text(info.netmask_text, sizeof info.netmask_text, "255.255.255.255");
        } else {
            const sockaddr_in* mask = reinterpret_cast<const sockaddr_in*>(&query.ifr_netmask);
            ::inet_ntop(AF_INET, &mask->sin_addr, info.netmask_text, sizeof info.netmask_text);
        }
        ++n;
    }
    list[n].name[0] = '\0';
    if (count)
        *count = n;
    return list;
}

int collect_interfaces(InterfaceEntry* entries) {
    int count = 0;
    std::unique_ptr<ifaceinfo[]> list = list_interfaces(&count);
    // entries must have room for MAX_INTERFACE_ENTRIES records. Anything above that is dropped in
    // the kernel's order, before any sorting.
    int n = std::min(count, MAX_INTERFACE_ENTRIES);
    for (int i = 0; i < n; ++i) {
        InterfaceEntry& e = entries[i];
        copy_text(e.name, sizeof e.name, list[i].name);
        e.address = list[i].address;
        in_addr mask{};
        ::inet_pton(AF_INET, list[i].netmask_text, &mask);
        e.netmask = mask.s_addr;
        copy_text(e.hwaddr_text, sizeof e.hwaddr_text, list[i].hwaddr_text);
    }
    return n;
}

int compare_interfaces(const void* a, const void* b) {
    const InterfaceEntry* x = static_cast<const InterfaceEntry*>(a);
    const InterfaceEntry* y = static_cast<const InterfaceEntry*>(b);
    if (int c = std::strcmp(x->name, y->name))
        return c;
    auto order = [](std::uint32_t l, std::uint32_t r) { return l < r ? -1 : l > r ? 1 : 0; };
    if (int c = order(ntohl(x->address), ntohl(y->address)))
        return c;
    return order(ntohl(x->netmask), ntohl(y->netmask));
}

const char* get_first_ip_address() {
    // Static so that the returned pointer outlives the call; the next successful call overwrites
    // the text, so callers that keep it must copy it.
    static char first[40];
    std::vector<InterfaceEntry> entries(MAX_INTERFACE_ENTRIES);
    int n = collect_interfaces(entries.data());
    if (n == 0)
        return nullptr;
    // The kernel's order is not relied on. Names sort bytewise, so "eth10" comes before "eth2",
    // and several addresses under one name fall back to the lowest address.
    std::qsort(entries.data(), std::size_t(n), sizeof(InterfaceEntry), compare_interfaces);
    in_addr addr{};
    addr.s_addr = entries[0].address;
    ::inet_ntop(AF_INET, &addr, first, sizeof first);
    return first;
}

void send_mail(const std::string& recipient, const std::string& subject, const std::string& body) {
    // Subject and recipient are single words for the shell, and "--" keeps a
    // recipient that starts with a dash from being read as an option.
    const std::string command =
        "mail -s " + shell_quote(subject) + " -- " + shell_quote(recipient);
    std::istringstream input(body);
    std::ostringstream output;
    int status;
    try {
        // Both output streams go into one buffer, so that complaints of the mail tool can be
        // logged below.
        Exec child(command, &input, &output, &output);
        status = child.wait(false);
    } catch (...) {
        // If the command cannot be run, the body goes to standard error so that the notification
        // is not lost.
        std::cerr << "Can't run mail command, mail not sent.\n"
                  << "Mail cmd failed: " << command << "\n"
                  << "The body of mail:\n"
                  << body << "\n";
        return;
    }
    // wait returns the raw wait status, so this covers a non-zero exit as well as an end by a
    // signal.
    if (status != 0) {
        if (!output.str().empty())
            Log(2) << "mail: " << trim(output.str());
        // The catalog may log on first use: fetch the text before the statement.
        const std::string warning = msg(msgkey::err_send_mail);
        Log(1) << warning;
    }
}
