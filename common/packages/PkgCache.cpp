// Package cache records: the text form in which package descriptions come
// from the package tools (rpm and dpkg-query query formats) and cache files.
// One "T:value" line per field, "X:" at the end of a record:
//
//   F file name (its suffix picks the kind)   N name     E epoch
//   V version   L release   A arch   f time   B build time   S (unused)
//   s size      M file digest (hex)
//   R requirement   P provide (file provides: 'm' mode and '5' digest or
//   link target lines right after it)   C conflict   O obsolete   X end
//
// The single fields come before the first R, P, C or O line.
#include <cctype>
#include <cinttypes>
#include <map>
#include <memory>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/packages/Package.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/base/md5.h"

namespace {

// A line holds at most 1022 characters with its line end; the rest of a
// longer line is read as a line of its own.
const int kLineBuffer = 1023;

[[noreturn]] void cache_failure(MessageKey key) {
    throw error(error::C_REPOSITORY, error::R_NONE, error::S_STABLE, error::SP_NEED) << msg(key);
}

bool is_single_tag(char tag) {
    switch (tag) {
        case 'F': case 'N': case 'E': case 'V': case 'L': case 'A':
        case 'f': case 'B': case 'S': case 's': case 'M':
            return true;
        default:
            return false;
    }
}

// Checks the "T:" shape of a stripped line and puts its value in `value`.
void tag_value(const std::string& line, std::string& value) {
    if (line.size() < 2) cache_failure(msgkey::err_cache_shortline);
    if (line[1] != ':') cache_failure(msgkey::err_cache_semicolon);
    std::size_t v = 2;
    while (v < line.size() && std::isspace(static_cast<unsigned char>(line[v]))) ++v;
    value.assign(line, v, std::string::npos);
}

// The raw line without surrounding white space into `out`. Buffers are
// reused from line to line: an index has a million lines.
void trim_into(const std::string& raw, std::string& out) {
    static const char* const blanks = " \t\n\r\f\v";
    const std::size_t b = raw.find_first_not_of(blanks);
    if (b == std::string::npos) {
        out.clear();
        return;
    }
    const std::size_t e = raw.find_last_not_of(blanks);
    out.assign(raw, b, e - b + 1);
}

// rpm prints "(none)" for absent tags: every occurrence goes, in one pass
// (the text that closes up around a removed one is not searched again).
void drop_none(std::string& line) {
    static const char none[] = "(none)";
    for (std::size_t at = 0; (at = line.find(none, at)) != std::string::npos;) line.erase(at, sizeof none - 1);
}

bool read_raw_line(FILE* file, int& counter, std::string& out) {
    char buf[kLineBuffer];
    if (!std::fgets(buf, sizeof buf, file)) return false;
    ++counter;
    out.assign(buf);
    return true;
}

typedef std::map<char, std::string> tags_t;

Package* package_from_tags(const tags_t& tags) {
    auto get = [&tags](char t) {
        auto it = tags.find(t);
        return it == tags.end() ? std::string() : it->second;
    };
    std::string name = get('N');
    if (name.empty()) name = "nameless";
    std::string version = get('V');
    if (version.empty()) {
        std::string listing;
        for (const auto& kv : tags) listing += std::string(" '") + kv.first + "=" + kv.second + "'";
        Log(1) << listing;
        cache_failure(msgkey::err_cache_pkgvers);
    }
    if (!get('E').empty()) version = get('E') + ":" + version;
    if (!get('L').empty()) version += "-" + get('L');
    std::string arch = get('A');
    if (arch.empty()) arch = "all";
    std::string file = get('F');
    if (file.empty()) file = "dummy_filename_" + name + "-" + version + ".rpm";

    std::unique_ptr<Package> p(Package::createFromFile(name, version, file));
    p->setArch(arch);
    if (tags.count('f')) p->setTime(to_number(get('f')));
    if (tags.count('B')) p->setBuildTime(get('B'));
    if (tags.count('s')) p->setSize(get('s'));
    if (tags.count('M')) p->setMd5(get('M'));
    return p.release();
}

}  // namespace

Package* Package::createFromCache(FILE* file, int& counter) {
    tags_t tags = {{'F', ""}, {'N', ""}, {'E', ""}, {'V', ""}, {'L', ""}, {'A', ""}};
    std::unique_ptr<Package> pkg;
    std::string line, raw, value, v;
    for (;;) {
        if (!read_raw_line(file, counter, raw)) {
            Log(1) << "createFromCache(): package must terminated with 'X'";
            cache_failure(msgkey::err_cache_unexpend);
        }
        try {
            trim_into(raw, line);
            if (!line.empty() && line[0] == '#') continue;
            drop_none(line);
            tag_value(line, value);
            const char tag = line[0];
            if (is_single_tag(tag)) {
                if (pkg) {
                    Log(1) << "Invalid cache format: multi-occured fields mixed with single-occured fields";
                    Log(2) << "Error in Package::createFromCache: input line  " << counter << ":" << line;
                    cache_failure(msgkey::err_cache_mixtags);
                }
                auto it = tags.find(tag);
                if (it != tags.end() && !it->second.empty()) {
                    Log(1) << "Invalid cache format: tag '" << tag << "' occured twice, second in '" << line << "'";
                    cache_failure(msgkey::err_cache_multitag);
                }
                tags[tag] = value;
                continue;
            }
            switch (tag) {
                case 'R':
                case 'C':
                case 'O':
                    if (!pkg) pkg.reset(package_from_tags(tags));
                    if (tag == 'R')
                        pkg->addRequire(value);
                    else if (tag == 'C')
                        pkg->addConflict(value);
                    else
                        pkg->addObsolete(value);
                    break;
                case 'P': {
                    if (!pkg) pkg.reset(package_from_tags(tags));
                    // A file provide carries 'm' (mode) and '5' (digest or
                    // link target) lines right after its P line.
                    const std::string path = value;
                    std::string mode, digest;
                    for (;;) {
                        int c = std::fgetc(file);
                        if (c == EOF) cache_failure(msgkey::err_cache_descend);
                        std::ungetc(c, file);
                        if (c != '5' && c != 'm') break;
                        if (!read_raw_line(file, counter, raw)) cache_failure(msgkey::err_cache_descend);
                        trim_into(raw, line);
                        drop_none(line);
                        tag_value(line, v);
                        (line[0] == '5' ? digest : mode) = v;
                    }
                    if (!mode.empty() || !digest.empty()) {
                        int m = mode.empty() ? 0 : static_cast<int>(to_number(mode));
                        pkg->addProvide(DependencyPtr(new DependencyFile(path, m, digest, pkg.get())));
                    } else if (!path.empty()) {
                        pkg->addProvide(std::make_shared<DependencyLogical>(path, pkg.get()));
                    }
                    break;
                }
                case 'X':
                    if (!pkg) pkg.reset(package_from_tags(tags));
                    return pkg.release();
                default:
                    Log(0) << "Warning: unknow tag in cache, whole line is: " << line << "'";
                    break;
            }
        } catch (error& e) {
            e.push(error::C_REPOSITORY, error::R_NONE, error::S_STABLE, error::SP_NEED)
                << "Error in Package::createFromCache: input line  " << counter << ": " << line;
            throw;
        }
    }
}

void Package::dumpToCache(FILE* file, const std::string& fileName) const {
    const std::string& fname = fileName.empty() ? fileName_ : fileName;
    if (fname.empty() || !*name_) {
        Log(0) << std::string("Cant dump package if name or filename is empty(name=") + name_ + " filename=" + fname;
        return;
    }
    if (type_ == T_NOTCLASSIFIED) {
        Log(0) << "skip dump package of no type";
        return;
    }
    const Version& v = getVersion();
    std::fprintf(file, "F:%s\nN:%s\n", fname.c_str(), name_);
    if (v.hasEpoch()) std::fprintf(file, "E:%" PRIu64 "\n", v.getEpoch());
    std::fprintf(file, "V:%s\nL:%s\nA:%s\n", v.getVersion().c_str(), v.getRelease().c_str(), arch_);
    std::fprintf(file, "f:%" PRId64 "\ns:%" PRId64 "\nB:%" PRIu64 "\n", time_, size_, buildTime_);
    std::fprintf(file, "M:%s\n", getMd5Hex().c_str());
    for (const DependencyPtr& d : requires_) std::fprintf(file, "R:%s\n", d->toString().c_str());
    for (const DependencyPtr& d : provides_) {
        std::fprintf(file, "P:%s\n", d->toString().c_str());
        if (d->isFile()) {
            const auto* f = static_cast<const DependencyFile*>(d.get());
            std::string digest;
            if (f->getMd5()) {
                digest = md5ToHex(f->getMd5()->data);
                if (digest == std::string(32, '0')) digest.clear();
            }
            std::fprintf(file, "m:%d\n5:%s\n", f->getMode(), digest.c_str());
        }
    }
    for (const DependencyPtr& d : getConflicts()) std::fprintf(file, "C:%s\n", d->toString().c_str());
    for (const DependencyPtr& d : getObsoletes()) std::fprintf(file, "O:%s\n", d->toString().c_str());
    std::fputs("X:\n", file);
    std::fflush(file);
}
