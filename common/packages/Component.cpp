/*
 * Splits a component's text into name and description and answers questions about its packages.
 * The deb and rpm tests look only at the front of the package list, through firstPackage(), so a
 * component without packages raises an error there instead of counting as neither kind.
 */
#include "common/packages/Component.h"

#include <boost/format.hpp>

#include "common/base/Messages.h"
#include "common/packages/Package.h"
#include "common/base/error.h"

Component::Component(const std::string& name, const std::string& description,
                     const std::string& environment, keypackages_list_t&& keypackages)
    : name_(name), description_(description), environment_(environment),
      keypackages_(std::move(keypackages)) {}

Component::Component(const std::string& nameAndDescription) { setNameDescription(nameAndDescription); }

void Component::setNameDescription(const std::string& text) {
    std::size_t blank = text.find(' ');
    // With no blank, npos makes substr() take the whole text; "web Web server" gives the name
    // "web" and later the description "Web server".
    std::string name = text.substr(0, blank);
    // A leading blank gives an empty name too. The throw comes before the fields are assigned, so
    // a bad text leaves them unchanged.
    if (name.empty())
        throw error(error::C_REPOSITORY, error::R_NONE, error::S_STABLE, error::SP_NONE)
            << msg(msgkey::err_bad_component);
    std::string description = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    if (description.empty()) description = name + "(no description available";
    name_ = name;
    description_ = description;
}

const Package* Component::firstPackage() const {
    if (packages_.empty())
        throw error(error::C_REPOSITORY, error::R_NONE, error::S_STABLE, error::SP_NEED)
            << boost::format(msg(msgkey::err_empty_comp)) % name_;
    return packages_.front();
}

bool Component::isDebBased() const { return dynamic_cast<const DebPackage*>(firstPackage()) != nullptr; }

bool Component::isRpmBased() const { return dynamic_cast<const RPMPackage*>(firstPackage()) != nullptr; }

std::string Component::getClasses() const { return join_classes(classes_); }
