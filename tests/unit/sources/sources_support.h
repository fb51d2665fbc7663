#pragma once
// Builds loaded from small build files written by the source tests.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/base/error.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/BuildInfFile.h"
#include "unit/test_files.h"

namespace srctest {

// A build of release r1 loaded from a build file at path (relative to the
// update source) with the given root attributes and sections; the file
// itself is written to scratch.
inline std::shared_ptr<Build> makeBuild(const std::string& scratch, const std::string& path,
                                          const std::string& rootAttributes, const std::string& sections = "") {
    testutil::spit(scratch, "<build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" "
                            "environment=\"\" " +
                                rootAttributes +
                                ">\n<product id=\"p\"><release id=\"r1\" version=\"1.0\"/></product>\n"
                                "<component name=\"base\" description=\"Base\"><keypackages><keypackage name=\"b\"/>"
                                "</keypackages></component>\n" +
                                sections + "</build>\n");
    auto build = std::make_shared<Build>(std::shared_ptr<Release>(), "Linux", "CentOS", "7", "x86_64", "", "",
                                           path, "");
    try {
        build->inf_file.reset(new BuildInfFile(scratch, path));
    } catch (const error& e) {
        ADD_FAILURE() << e.message();
        throw;
    }
    return build;
}

}  // namespace srctest
