#pragma once
// Compares the selected releases with each other before anything is loaded:
// products the catalog declares incompatible (an error) and releases that
// name other products' versions they work best with when another version of
// that product was chosen (a warning).
#include <sstream>
#include <string>
#include <vector>

#include "installer/catalog/BuildManager.h"

class Repository;

class ReleasesCompatibilityChecker : public BuildManager::Visitor {
public:
    struct BestWithEntry {
        std::string product_id;
        std::string product_name;
        std::string best_version;
        std::string instead_of;
    };
    struct BestWithInfo {
        std::string product_id;
        std::string product_name;
        std::string version;
        std::vector<BestWithEntry> entries;
    };

    // The outcome of a walk. An incompatibility always outranks best-with
    // notes: a pair that may not be installed together is never to be
    // offered just because a milder note exists as well.
    enum Verdict { COMPATIBLE = 0, WARNING = 1, INCOMPATIBLE = 2 };

    ReleasesCompatibilityChecker(const BuildManager* catalog, const Repository* repository);

    void visitRelease(const std::shared_ptr<Release>& release) override;
    void visitAddon(Addon*) override {}
    void visitBuild(Build*) override {}

    Verdict verdict() const;
    // An incompatibility was found.
    bool isError() const { return verdict() == INCOMPATIBLE; }
    // Only best-with notes were found. False whenever there is an error too,
    // so a caller that asks this first still cannot let an incompatible
    // selection through as a mere warning.
    bool isWarning() const { return verdict() == WARNING; }

    // The incompatibility messages, one per line.
    std::string errorText() const { return error_.str(); }
    // The best-with notes, each after a line break; kept whatever the
    // verdict, for callers that log them beside an error.
    std::string warningText() const { return warning_.str(); }
    const std::vector<BestWithInfo>& bestWith() const { return best_with_; }

    bool isBestWith(const Release& a, const Release& b) const;
    void reportBest(const Release& a, const Release& b);

private:
    std::ostringstream warning_;
    std::vector<BestWithInfo> best_with_;
    std::ostringstream error_;
    const BuildManager* catalog_;
    const Repository* repository_;
};
