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
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/packages/Package.h"
#include "common/base/Regexp.h"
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
    if (!fgets_unlocked(buf, sizeof buf, file)) return false;
    ++counter;
    out.assign(buf);
    return true;
}

// The single-occurrence tags, by their place in this list: the order in
// which a failure lists them (upper-case letters before lower-case ones).
const char kSingleTags[] = "ABEFLMNSVfs";
const int kTagCount = sizeof kSingleTags - 1;

int tag_index(char tag) {
    const char* at = std::strchr(kSingleTags, tag);
    return tag && at ? static_cast<int>(at - kSingleTags) : -1;
}

// What one record read so far holds, kept from record to record so that
// its buffers are reused: an index has a million lines.
struct RecordState {
    std::string values[kTagCount];
    bool stored[kTagCount];
    std::string line, raw, value, v, path, mode, digest;
    std::vector<DependencyPtr> requires, provides;

    void reset() {
        for (int i = 0; i < kTagCount; ++i) {
            values[i].clear();
            // A record stores these from its start, empty.
            stored[i] = std::strchr("FNEVLA", kSingleTags[i]) != nullptr;
        }
        requires.clear();
        provides.clear();
    }
    const std::string& get(char tag) const { return values[tag_index(tag)]; }
    bool has(char tag) const { return stored[tag_index(tag)]; }
};

// The package of a record's single fields, as composed from its tags.
Package* package_from_fields(const std::string& name, const std::string& version, const std::string& file,
                             const std::string& arch, const std::string* time, const std::string* buildTime,
                             const std::string* size, const std::string* md5) {
    std::unique_ptr<Package> p(Package::createFromFile(name, version, file));
    p->setArch(arch);
    if (time) p->setTime(to_number(*time));
    if (buildTime) p->setBuildTime(*buildTime);
    if (size) p->setSize(*size);
    if (md5) p->setMd5(*md5);
    return p.release();
}

Package* package_from_tags(const RecordState& tags, Package::CacheRecordSink* sink) {
    std::string name = tags.get('N');
    if (name.empty()) name = "nameless";
    std::string version = tags.get('V');
    if (version.empty()) {
        std::string listing;
        for (int i = 0; i < kTagCount; ++i)
            if (tags.stored[i]) listing += std::string(" '") + kSingleTags[i] + "=" + tags.values[i] + "'";
        Log(1) << listing;
        cache_failure(msgkey::err_cache_pkgvers);
    }
    if (!tags.get('E').empty()) version = tags.get('E') + ":" + version;
    if (!tags.get('L').empty()) version += "-" + tags.get('L');
    std::string arch = tags.get('A');
    if (arch.empty()) arch = "all";
    const std::string& given = tags.get('F');
    const std::string file = given.empty() ? "dummy_filename_" + name + "-" + version + ".rpm" : given;
    auto optional = [&tags](char tag) { return tags.has(tag) ? &tags.get(tag) : nullptr; };
    Package* p = package_from_fields(name, version, file, arch, optional('f'), optional('B'), optional('s'),
                                     optional('M'));
    if (sink) sink->package(name, version, file, arch, optional('f'), optional('B'), optional('s'), optional('M'));
    return p;
}

}  // namespace

Package* Package::finishRecord(std::unique_ptr<Package>& pkg, std::vector<DependencyPtr>& requires,
                               std::vector<DependencyPtr>& provides, std::vector<FileList::Entry>& files,
                               std::vector<std::uint32_t>& places) {
    pkg->requires_.assign(std::make_move_iterator(requires.begin()), std::make_move_iterator(requires.end()));
    pkg->provides_.assign(std::make_move_iterator(provides.begin()), std::make_move_iterator(provides.end()));
    requires.clear();
    provides.clear();
    if (!files.empty()) {
        auto list = std::make_shared<FileList>();
        list->master = pkg.get();
        list->entries.assign(files.begin(), files.end());
        list->positions.assign(places.begin(), places.end());
        pkg->files_ = std::move(list);
    }
    files.clear();
    places.clear();
    return pkg.release();
}

Package* Package::createFromImage(const ImageRecord& record) {
    static thread_local std::vector<DependencyPtr> requires, provides;
    static thread_local std::vector<FileList::Entry> fileEntries;
    static thread_local std::vector<std::uint32_t> filePlaces;
    requires.clear();
    provides.clear();
    fileEntries.clear();
    filePlaces.clear();
    static thread_local std::string optional[4];
    auto given = [](const char* text, std::string& into) -> const std::string* {
        if (!text) return nullptr;
        into.assign(text);
        return &into;
    };
    std::unique_ptr<Package> pkg(package_from_fields(
        record.name, record.version, record.file, record.arch, given(record.time, optional[0]),
        given(record.buildTime, optional[1]), given(record.size, optional[2]), given(record.md5, optional[3])));
    for (const ImageEntry& e : record.entries) {
        if (e.isFile) {
            FileList::Entry f;
            f.dir = e.file.dir;
            f.base = e.file.base;
            f.mode = e.file.mode;
            if (e.file.md5) {
                std::memcpy(f.u.md5, e.file.md5, sizeof f.u.md5);
                f.kind = FileList::Entry::MD5;
            } else if (e.file.link && *e.file.link) {
                f.u.link = e.file.link;
                f.kind = FileList::Entry::LINK;
            } else {
                f.kind = FileList::Entry::NONE;
            }
            filePlaces.push_back(static_cast<std::uint32_t>(provides.size() + fileEntries.size()));
            fileEntries.push_back(f);
            continue;
        }
        switch (e.kind) {
            case CacheRecordSink::REQUIRE:
                requires.push_back(e.logical ? DependencyLogical::make(e.text, e.relation, e.version, pkg.get())
                                             : pkg->createDependency(e.text));
                break;
            case CacheRecordSink::PROVIDE:
                // The image keeps every provide but a file entry split.
                provides.push_back(DependencyLogical::make(e.text, e.relation, e.version, pkg.get()));
                break;
            case CacheRecordSink::CONFLICT:
                pkg->addConflict(e.text);
                break;
            case CacheRecordSink::OBSOLETE:
                pkg->addObsolete(e.text);
                break;
        }
    }
    return finishRecord(pkg, requires, provides, fileEntries, filePlaces);
}

Package* Package::createFromCache(FILE* file, int& counter) { return createFromCache(file, counter, nullptr); }

Package* Package::createFromCache(FILE* file, int& counter, CacheRecordSink* sink) {
    static thread_local RecordState state;
    static thread_local std::vector<FileList::Entry> fileEntries;
    static thread_local std::vector<std::uint32_t> filePlaces;
    RecordState& st = state;
    st.reset();
    fileEntries.clear();
    filePlaces.clear();
    std::unique_ptr<Package> pkg;
    std::string& line = st.line;
    std::string& raw = st.raw;
    std::string& value = st.value;
    auto finish = [&st, &pkg]() { return finishRecord(pkg, st.requires, st.provides, fileEntries, filePlaces); };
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
            const int single = is_single_tag(tag) ? tag_index(tag) : -1;
            if (single >= 0) {
                if (pkg) {
                    Log(1) << "Invalid cache format: multi-occured fields mixed with single-occured fields";
                    Log(2) << "Error in Package::createFromCache: input line  " << counter << ":" << line;
                    cache_failure(msgkey::err_cache_mixtags);
                }
                if (st.stored[single] && !st.values[single].empty()) {
                    Log(1) << "Invalid cache format: tag '" << tag << "' occured twice, second in '" << line << "'";
                    cache_failure(msgkey::err_cache_multitag);
                }
                st.values[single] = value;
                st.stored[single] = true;
                continue;
            }
            switch (tag) {
                case 'R':
                    if (!pkg) pkg.reset(package_from_tags(st, sink));
                    // As addRequire: nothing for an empty or an rpmlib( text.
                    if (!value.empty() && !isIgnoredRequirement(value)) {
                        st.requires.push_back(pkg->createDependency(value));
                        if (sink) sink->dependency(CacheRecordSink::REQUIRE, value);
                    }
                    break;
                case 'C':
                case 'O':
                    if (!pkg) pkg.reset(package_from_tags(st, sink));
                    if (tag == 'C')
                        pkg->addConflict(value);
                    else
                        pkg->addObsolete(value);
                    if (sink && !value.empty())
                        sink->dependency(tag == 'C' ? CacheRecordSink::CONFLICT : CacheRecordSink::OBSOLETE, value);
                    break;
                case 'P': {
                    if (!pkg) pkg.reset(package_from_tags(st, sink));
                    // A file provide carries 'm' (mode) and '5' (digest or
                    // link target) lines right after its P line.
                    std::string& path = st.path;
                    std::string& mode = st.mode;
                    std::string& digest = st.digest;
                    path = value;
                    mode.clear();
                    digest.clear();
                    for (;;) {
                        int c = std::fgetc(file);
                        if (c == EOF) cache_failure(msgkey::err_cache_descend);
                        std::ungetc(c, file);
                        if (c != '5' && c != 'm') break;
                        if (!read_raw_line(file, counter, raw)) cache_failure(msgkey::err_cache_descend);
                        trim_into(raw, line);
                        drop_none(line);
                        tag_value(line, st.v);
                        (line[0] == '5' ? digest : mode) = st.v;
                    }
                    if (!mode.empty() || !digest.empty()) {
                        // A file provide, kept compact: read as DependencyFile's
                        // constructor reads it, made into one when asked for.
                        FileList::Entry e;
                        e.mode = mode.empty() ? 0 : static_cast<int>(to_number(mode));
                        e.kind = FileList::Entry::NONE;
                        DependencyFile::splitPath(path, e.dir, e.base);
                        if (!digest.empty() && DependencyFile::isRegularMode(e.mode)) {
                            try {
                                md5FromHex(e.u.md5, digest.c_str());
                            } catch (...) {
                                Log(2) << "void DependencyFile::md5rep_t::operator delete ";
                                throw;
                            }
                            e.kind = FileList::Entry::MD5;
                        } else if (!digest.empty()) {
                            e.u.link = StringPool::intern(digest);
                            e.kind = FileList::Entry::LINK;
                        }
                        filePlaces.push_back(static_cast<std::uint32_t>(st.provides.size() + fileEntries.size()));
                        fileEntries.push_back(e);
                        if (sink) {
                            FileList view{pkg.get(), {e}, {}, {}};
                            sink->fileProvide(view.view(0));
                        }
                    } else if (!path.empty()) {
                        st.provides.push_back(DependencyLogical::make(path, pkg.get()));
                        if (sink) sink->dependency(CacheRecordSink::PROVIDE, path);
                    }
                    break;
                }
                case 'X':
                    if (!pkg) pkg.reset(package_from_tags(st, sink));
                    if (sink) sink->end();
                    return finish();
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
