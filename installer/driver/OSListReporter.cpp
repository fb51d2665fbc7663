/*
 * Walks the catalog's releases in order and writes a line for each build of a selected one: vendor
 * and version run together, then the base name of the build's config. XML mode is refused before
 * anything is written.
 */
#include "installer/driver/OSListReporter.h"

#include <ostream>
#include <string>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "installer/catalog/BuildManager.h"

OSListReporter::OSListReporter(const BuildManager* catalog) : Reporter(STATUS_OK, ""), catalog_(catalog) {}

OSListReporter::~OSListReporter() = default;

std::ostream& OSListReporter::put(std::ostream& os) const {
    if (Reporter::xmlOutput) throw error::userError() << msg(msgkey::err_src_xmlblist);
    for (const std::shared_ptr<Release>& r : catalog_->releases()) {
        if (!r->selected) continue;
        for (const std::shared_ptr<Build>& b : r->builds) {
            const std::string system = b->os_vendor + b->os_version + ": ";
            // Right-aligns to 15 characters, colon and space included: a 10-character vendor and
            // version makes 12, so three spaces go in front. The test also keeps the unsigned
            // subtraction from wrapping; longer text is written whole.
            if (system.size() < 15) os << std::string(15 - system.size(), ' ');
            os << system << fileops::basename(b->config) << '\n';
        }
    }
    return os;
}
