#pragma once
// The plain record of one component as the build file describes it: its
// identity, its packages, and the lists and flags of its entry. The
// component tree builds its nodes on it (CdComponent).
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

class Package;
namespace Bootstrapper {
class Action;
}

class Component {
public:
    typedef std::vector<std::string> names_t;

    // One `keypackages` element: its keypackage, nokeypackage and
    // keyprovide names.
    struct keypackages_t {
        names_t keypackage;
        names_t nokeypackage;
        names_t keyprovide;
    };
    typedef std::vector<keypackages_t> keypackages_list_t;

    // One `examine` element.
    struct examine_t {
        std::string scope;
        std::string name;
        std::string script;
        std::string launcher;
        std::string options;
        std::string base_dir;
    };

    typedef std::map<std::string, std::string> options_t;     // option name -> value
    typedef std::map<std::string, options_t> port_options_t;  // port name -> options

    Component(const std::string& name, const std::string& description, const std::string& environment,
              keypackages_list_t&& keypackages);
    // "name description"; see setNameDescription.
    explicit Component(const std::string& nameAndDescription);

    // The name up to the first blank, the description after it (the name
    // followed by "(no description available" when there is none). An empty
    // name raises err_bad_component.
    void setNameDescription(const std::string& text);

    // The kind of the first package; a null first entry gives false, no
    // packages at all raise err_empty_comp.
    bool isDebBased() const;
    bool isRpmBased() const;

    const std::string& getName() const { return name_; }
    // The component tree renames a radio group's last member after its group.
    void setName(const std::string& name) { name_ = name; }
    const std::string& getDescription() const { return description_; }
    const std::string& getEnvironment() const { return environment_; }
    const keypackages_list_t& getKeyPackages() const { return keypackages_; }

    bool isComponent1() const { return component1_; }
    void setComponent1(bool v) { component1_ = v; }
    bool isLegacy() const { return legacy_; }
    void setLegacy(bool v) { legacy_ = v; }
    bool getUninstallSupport() const { return uninstallSupport_; }
    void setUninstallSupport(bool v) { uninstallSupport_ = v; }
    // The build loader clears it when hidden components are to be shown.
    bool isHidden() const { return hidden_; }
    void setHidden(bool v) { hidden_ = v; }
    bool isShowInstalledHidden() const { return showInstalledHidden_; }
    void setShowInstalledHidden(bool v) { showInstalledHidden_ = v; }
    bool isDenyImplicitRemoval() const { return denyImplicitRemoval_; }
    void setDenyImplicitRemoval(bool v) { denyImplicitRemoval_ = v; }

    // Packages are not owned; the first one decides the package kind.
    std::list<Package*>& getPackages() { return packages_; }
    const std::list<Package*>& getPackages() const { return packages_; }
    std::list<Package*>& getBootstrapperPackages() { return bootstrapperPackages_; }
    const std::list<Package*>& getBootstrapperPackages() const { return bootstrapperPackages_; }
    // Stage actions, not owned.
    std::list<Bootstrapper::Action*>& getBootstrapperActions() { return bootstrapperActions_; }
    const std::list<Bootstrapper::Action*>& getBootstrapperActions() const { return bootstrapperActions_; }

    // Relations by component name: "hardwired", "required", "conflict".
    names_t& getHardwired() { return hardwired_; }
    const names_t& getHardwired() const { return hardwired_; }
    names_t& getRequired() { return required_; }
    const names_t& getRequired() const { return required_; }
    names_t& getConflicting() { return conflicting_; }
    const names_t& getConflicting() const { return conflicting_; }

    std::vector<examine_t>& getExamines() { return examines_; }
    const std::vector<examine_t>& getExamines() const { return examines_; }

    std::set<std::string>& getClassSet() { return classes_; }
    const std::set<std::string>& getClassSet() const { return classes_; }
    // The classes joined with ",".
    std::string getClasses() const;

    names_t& getJXTemplates() { return jxtemplates_; }
    const names_t& getJXTemplates() const { return jxtemplates_; }
    port_options_t& getPortOptions() { return portOptions_; }
    const port_options_t& getPortOptions() const { return portOptions_; }
    names_t& getExPackages() { return expackages_; }
    const names_t& getExPackages() const { return expackages_; }
    names_t& getRmPackages() { return rmpackages_; }
    const names_t& getRmPackages() const { return rmpackages_; }

private:
    const Package* firstPackage() const;

    bool component1_ = false;
    bool legacy_ = false;
    std::list<Package*> packages_;
    std::list<Bootstrapper::Action*> bootstrapperActions_;
    names_t hardwired_;
    names_t required_;
    names_t conflicting_;
    std::vector<examine_t> examines_;
    std::string name_;
    std::string description_;
    std::string environment_;
    keypackages_list_t keypackages_;
    std::set<std::string> classes_;
    bool uninstallSupport_ = true;
    bool hidden_ = false;
    bool showInstalledHidden_ = false;

    names_t jxtemplates_;
    port_options_t portOptions_;
    names_t expackages_;
    names_t rmpackages_;
    std::list<Package*> bootstrapperPackages_;
    bool denyImplicitRemoval_ = false;
};
