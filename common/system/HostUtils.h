#pragma once
// Facts about the machine the installer runs on: whether its host name
// resolves to one of its own addresses, its fully qualified name, its IPv4
// interfaces, and the update-notification mail.
#include <cstdint>
#include <memory>
#include <string>

struct addrinfo;

// One IPv4 interface address as the kernel lists it.
struct ifaceinfo {
    char name[32];          // alias names keep their ":suffix"
    std::uint32_t address;  // network byte order
    char address_text[40];
    char netmask_text[40];  // "255.255.255.255" when unreadable
    char hwaddr_text[32];   // "00:11:22:33:44:55"; empty for an alias
};

struct InterfaceEntry {
    char name[16];
    std::uint32_t address;  // network byte order
    std::uint32_t netmask;  // network byte order
    char hwaddr_text[32];
};

const int MAX_INTERFACE_ENTRIES = 16384;

// Returns normally when the host name resolves and its first address can be
// bound on port 33333 here; raises error(0,0,0,0) otherwise.
void check_hostname();
// The canonical name of the machine when it holds a dot, else "".
std::string get_fqdn();
// get_fqdn(), or the first interface address when that is empty or a
// localhost name; "" when there is none.
std::string get_host_name();
// The address of the interface whose name sorts first (loopback never
// counts), in a process-wide buffer; null when there is none.
const char* get_first_ip_address();

// The machine's IPv4 interface addresses without loopback, ended by a record
// with an empty name; count, when given, receives the number of records.
std::unique_ptr<ifaceinfo[]> list_interfaces(int* count);
// Fills at most MAX_INTERFACE_ENTRIES entries; returns how many.
int collect_interfaces(InterfaceEntry* entries);
// qsort order: name bytewise, then address, then netmask (host order).
int compare_interfaces(const void* a, const void* b);
// Numeric text of the first address of a lookup result (IPv4 or IPv6).
std::string address_to_string(const addrinfo* ai);

// Sends one mail through the system's mail command; subject and recipient
// reach it as single arguments whatever they hold. Never raises.
void send_mail(const std::string& recipient, const std::string& subject, const std::string& body);
