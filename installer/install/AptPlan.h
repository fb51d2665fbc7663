#pragma once
// The plan that apt-get prints with --just-print, as the APT back end
// (InstallDeb) reads it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/packages/Repository.h"
#include "common/system/fileops.h"

class Package;

// The plan apt-get prints with --just-print, read line by line: the names
// it will install (with their versions) and those it will remove. An Inst
// or Conf line plans an install unless the name was planned for removal
// (then it leaves the removals); a Remv or Purg line takes a planned install
// back, or else plans a removal through the repository's remover.
//
// A plan can run to tens of thousands of lines, so a line is read by a
// scanner of its own rather than a regular expression, each name is looked
// up once in one open-addressing table of the names met so far, and the name
// order is made once, when the list is completed. The output is kept for a
// failure's report only: its first 64 KiB (what a failing simulation
// prints) in memory, the rest in an unlinked temporary file (in memory too
// when no such file can be made).
class AptPlan {
public:
    explicit AptPlan(Repository& repository);
    ~AptPlan();
    AptPlan(const AptPlan&) = delete;
    AptPlan& operator=(const AptPlan&) = delete;

    // One trimmed output line; lines of any other kind are ignored.
    void readLine(std::string_view line);
    // apt-get's output as it arrives, in pieces of any size: each whole line
    // goes unchanged to output(), trimmed to the debug log and to readLine.
    // finishOutput() takes a last line that has no line end.
    void readOutput(const char* data, std::size_t size);
    void finishOutput();
    // The output read so far.
    std::string output() const;

    // Appends, in name order, the planned installs whose names the list
    // lacks (their ownership goes to keep), then the removers the list
    // lacks.
    void completeList(cpkgs_t& list, std::vector<std::unique_ptr<Package>>& keep);

    // The plan so far, by name.
    std::map<std::string, const Package*> installs() const;
    std::map<std::string, Package*> removals() const;

    // Output beyond this many bytes goes to the temporary file.
    static const std::size_t kOutputInMemory = 64 * 1024;

private:
    // A name met in the plan: planned for installation (the new package),
    // for removal (the repository's remover), or neither once taken back.
    struct Entry {
        const char* name;  // interned: lives as long as the process
        std::unique_ptr<Package> install;
        Package* remover;  // the repository's
        std::size_t hash;
    };

    void outputLine(std::string_view line);
    void keepOutput(const char* data, std::size_t size);
    // The entry of the name, or null.
    Entry* find(std::string_view name, std::size_t hash);
    void add(const char* name, std::size_t hash, std::unique_ptr<Package> install, Package* remover);

    Repository& repository_;
    std::vector<Entry> entries_;        // in the order met
    std::vector<std::uint32_t> slots_;  // entry index + 1 by hash, 0 free; a power of two long
    std::vector<std::string> pieces_;   // the output's start, as it came
    std::size_t inMemory_ = 0;          // the bytes in pieces_
    fileops::UniqueFd spill_;           // the rest of the output
    std::size_t spilled_ = 0;           // the bytes in spill_
    bool spillFailed_ = false;          // keep everything in memory
    std::string partial_;               // the start of a line not yet ended
    std::ostringstream text_;           // a log line being put together
};
