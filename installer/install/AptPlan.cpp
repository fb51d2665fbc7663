// The reader of apt-get's simulated plan: the line scanner, the table of
// names met, the output kept for a failure's report, and the completion of
// the install list. The back end that runs apt-get is in InstallDeb.cpp.
#include "installer/install/AptPlan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

#include "common/base/Log.h"
#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/packages/Package.h"

namespace {

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

bool isVersionChar(char c) {
    return isNameChar(c) || (c >= 'A' && c <= 'Z') || c == ':' || c == '~';
}

// The length of the run of name characters at from.
std::size_t nameRun(std::string_view line, std::size_t from) {
    std::size_t end = from;
    while (end < line.size() && isNameChar(line[end])) ++end;
    return end - from;
}

bool wordAt(std::string_view line, std::size_t at, const char* a, const char* b) {
    const std::string_view word = line.substr(at, 5);
    return word == a || word == b;
}

// An install or configure line: "Inst NAME (VERSION ...)" or the same with
// "Conf", found anywhere in the line. NAME is [a-z0-9+.-]+, VERSION
// [A-Za-z0-9.+:~-]+, and a closing parenthesis comes at least two
// characters after the blank that ends the version. An upgrade's Inst line,
// with the old version in brackets before the parenthesis, is none, nor is a
// name:arch line.
bool installLine(std::string_view line, std::string_view& name, std::string_view& version) {
    for (std::size_t at = 0; at + 5 <= line.size(); ++at) {
        if (!wordAt(line, at, "Inst ", "Conf ")) continue;
        const std::size_t n = at + 5, nameLength = nameRun(line, n);
        std::size_t v = n + nameLength;
        if (nameLength == 0 || v + 1 >= line.size() || line[v] != ' ' || line[v + 1] != '(') continue;
        v += 2;
        std::size_t end = v;
        while (end < line.size() && isVersionChar(line[end])) ++end;
        if (end == v || end >= line.size() || line[end] != ' ') continue;
        if (line.find(')', end + 2) == std::string_view::npos) continue;
        name = line.substr(n, nameLength);
        version = line.substr(v, end - v);
        return true;
    }
    return false;
}

// A removal: "Remv NAME" or "Purg NAME" anywhere in the line, NAME being the
// longest run of [a-z0-9+.-] there (so name:arch gives the bare name).
bool removeLine(std::string_view line, std::string_view& name) {
    for (std::size_t at = 0; at + 5 <= line.size(); ++at) {
        if (!wordAt(line, at, "Remv ", "Purg ")) continue;
        const std::size_t length = nameRun(line, at + 5);
        if (length == 0) continue;
        name = line.substr(at + 5, length);
        return true;
    }
    return false;
}

std::string_view trimmed(std::string_view line) {
    static const char* const space = " \f\n\r\t\v";
    const std::size_t b = line.find_first_not_of(space);
    if (b == std::string_view::npos) return std::string_view();
    return line.substr(b, line.find_last_not_of(space) - b + 1);
}

// The interned name equals the view.
bool sameName(const char* interned, std::string_view name) {
    return std::strncmp(interned, name.data(), name.size()) == 0 && interned[name.size()] == '\0';
}

bool writeAll(int fd, const char* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

// The first size bytes of the file, appended to out.
bool readBack(int fd, std::size_t size, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, &out[start + done], size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out.resize(start + done);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

AptPlan::AptPlan(Repository& repository) : repository_(repository) {}

AptPlan::~AptPlan() = default;

AptPlan::Entry* AptPlan::find(std::string_view name, std::size_t hash) {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i]; i = (i + 1) & mask) {
        Entry& e = entries_[slots_[i] - 1];
        if (e.hash == hash && sameName(e.name, name)) return &e;
    }
    return nullptr;
}

void AptPlan::add(const char* name, std::size_t hash, std::unique_ptr<Package> install, Package* remover) {
    // At most half the slots in use keeps the probes short.
    if (2 * (entries_.size() + 1) > slots_.size()) {
        slots_.assign(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = 0; at < entries_.size(); ++at) {
            std::size_t i = entries_[at].hash & mask;
            while (slots_[i]) i = (i + 1) & mask;
            slots_[i] = static_cast<std::uint32_t>(at + 1);
        }
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i]) i = (i + 1) & mask;
    entries_.push_back(Entry{name, std::move(install), remover, hash});
    slots_[i] = static_cast<std::uint32_t>(entries_.size());
}

void AptPlan::readLine(std::string_view line) {
    std::string_view name, version;
    if (installLine(line, name, version)) {
        const std::size_t hash = std::hash<std::string_view>()(name);
        Entry* met = find(name, hash);
        if (met && met->remover) {
            Log(2) << "  delete from remove list " << *met->remover;
            met->remover = nullptr;
        } else if (!met || !met->install) {
            std::unique_ptr<Package> p(new DebPackage(std::string(name), std::string(version)));
            p->setType(Package::T_UPDATE);
            text_.str(std::string());
            text_ << "  add to install list " << *p;
            Log(2) << text_.str();
            if (met) {
                met->install = std::move(p);
            } else {
                const char* interned = p->getName();
                add(interned, hash, std::move(p), nullptr);
            }
        }
        return;
    }
    if (removeLine(line, name)) {
        const std::size_t hash = std::hash<std::string_view>()(name);
        Entry* met = find(name, hash);
        if (met && met->install) {
            Log(2) << "  delete from install list " << *met->install;
            met->install.reset();
        } else if (!met || !met->remover) {
            const char* kept = met ? met->name : StringPool::intern(std::string(name));
            Package* remover = repository_.addRemoverFor(kept);
            if (met)
                met->remover = remover;
            else
                add(kept, hash, nullptr, remover);
            Log(2) << "  add to remove list " << *remover;
        }
    }
}

void AptPlan::outputLine(std::string_view line) {
    const std::string_view plan = trimmed(line);
    Log(3) << "DEBUG: output: " << plan;
    readLine(plan);
}

void AptPlan::keepOutput(const char* data, std::size_t size) {
    if (!spill_.ok() && !spillFailed_ && inMemory_ + size > kOutputInMemory) {
        // Unnamed, owner-only: nobody else can open or replace it.
        spill_.reset(::open(fileops::temp_directory().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        spillFailed_ = !spill_.ok();
    }
    if (spill_.ok()) {
        if (writeAll(spill_.get(), data, size, static_cast<off_t>(spilled_))) {
            spilled_ += size;
            return;
        }
        // A full disk: what the file holds comes back, and the output
        // stays in memory from here on.
        std::string back;
        readBack(spill_.get(), spilled_, back);
        inMemory_ += back.size();
        pieces_.push_back(std::move(back));
        spill_.reset();
        spilled_ = 0;
        spillFailed_ = true;
    }
    inMemory_ += size;
    pieces_.emplace_back(data, size);
}

void AptPlan::readOutput(const char* data, std::size_t size) {
    keepOutput(data, size);
    const std::string_view piece(data, size);
    // Whole lines, however long: a cut line could read as a plan line.
    std::size_t from = 0;
    for (std::size_t end; (end = piece.find('\n', from)) != std::string_view::npos; from = end + 1) {
        if (partial_.empty()) {
            outputLine(piece.substr(from, end + 1 - from));
        } else {
            partial_.append(piece.substr(from, end + 1 - from));
            outputLine(partial_);
            partial_.clear();
        }
    }
    partial_.append(piece.substr(from));
}

void AptPlan::finishOutput() {
    if (!partial_.empty()) outputLine(partial_);
    partial_.clear();
}

std::string AptPlan::output() const {
    std::string out;
    out.reserve(inMemory_ + spilled_);
    for (const std::string& piece : pieces_) out += piece;
    if (spill_.ok() && !readBack(spill_.get(), spilled_, out))
        out += "\n(the rest of the output could not be read back: " + std::string(std::strerror(errno)) + ")\n";
    return out;
}

void AptPlan::completeList(cpkgs_t& list, std::vector<std::unique_ptr<Package>>& keep) {
    // Sets of what the list holds: a plan of thousands of lines against a
    // list of thousands of packages stays linear.
    std::unordered_set<std::string_view> names;  // the packages' interned names
    std::unordered_set<std::string> removed;
    for (const Package* p : list) {
        names.insert(p->getName());
        if (isRemoverPackage(p)) removed.insert(p->getObsolete(0)->getName());
    }
    std::vector<Entry*> installs, removals;
    for (Entry& e : entries_) {
        if (e.install) installs.push_back(&e);
        if (e.remover) removals.push_back(&e);
    }
    const auto byName = [](const Entry* a, const Entry* b) { return std::strcmp(a->name, b->name) < 0; };
    std::sort(installs.begin(), installs.end(), byName);
    std::sort(removals.begin(), removals.end(), byName);
    list.reserve(list.size() + installs.size() + removals.size());
    keep.reserve(keep.size() + installs.size());
    for (Entry* planned : installs) {
        if (names.count(planned->name)) {
            planned->install.reset();
            continue;
        }
        list.push_back(planned->install.get());
        keep.push_back(std::move(planned->install));
    }
    for (Entry* planned : removals)
        if (!removed.count(planned->name)) list.push_back(planned->remover);
}

std::map<std::string, const Package*> AptPlan::installs() const {
    std::map<std::string, const Package*> out;
    for (const Entry& e : entries_)
        if (e.install) out.emplace(e.name, e.install.get());
    return out;
}

std::map<std::string, Package*> AptPlan::removals() const {
    std::map<std::string, Package*> out;
    for (const Entry& e : entries_)
        if (e.remover) out.emplace(e.name, e.remover);
    return out;
}
