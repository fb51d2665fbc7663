#pragma once
// The settings of a run's components. ParamManager owns the top-level
// settings (nested ones live in the branches of their SubParams), creates
// them from the settings XML of the loaded builds, fills them from the
// command line and the component-settings file, walks them for the front
// ends, substitutes references ("[LOCALE]", "[setting-id]") in defaults, and
// at the end of the run saves the values and removes the exported files.
//
// The components that own the settings must outlive the manager: its
// destructor saves the values, and saving asks the owners how they stand.
//
// One manager per driver run. The newest manager is the process-wide current
// one, through which Param::getDefault substitutes references; destroying it
// clears that pointer. Not thread-safe: one thread at a time.
//
// Parts: this file's unit ParamManager.cpp (walks, loading, substitution,
// counts), ParamManagerXml.cpp (creation from the catalog) and
// ParamManagerFiles.cpp (options.ini and the exported settings files).
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/system/fileops.h"
#include "common/system/tinybind.h"

class CdComponent;
class Param;
class SubParams;

class ParamManager {
public:
    using settings_t = std::vector<std::shared_ptr<Param>>;
    // product id -> setting id -> value text, as Options reads them.
    using values_t = std::map<std::string, std::map<std::string, std::string>>;

    // A walk over the settings (see accept). Only visit is required.
    class Visitor {
    public:
        virtual void begin() {}
        virtual void visit(const std::shared_ptr<Param>& param) = 0;
        virtual void enterSubParams(const std::shared_ptr<SubParams>&) {}
        virtual void enterBranch(const std::shared_ptr<SubParams>&, const std::string&) {}
        virtual void leaveBranch(const std::shared_ptr<SubParams>&, const std::string&) {}
        virtual void leaveSubParams(const std::shared_ptr<SubParams>&) {}
        virtual void finish() {}
        virtual ~Visitor() = default;
    };

    class ParamLoader;
    class ParamFileSaver;
    class ParamFileExport;

    // Saves to ~/.cadrelle/options.ini (home of the user running the
    // installer, looked up at saving time).
    ParamManager();
    // Saves to the given file instead.
    explicit ParamManager(const std::string& optionsFile);
    // Saves the component-settings file and removes the exported files;
    // never throws.
    ~ParamManager();
    ParamManager(const ParamManager&) = delete;
    ParamManager& operator=(const ParamManager&) = delete;

    static ParamManager* current();

    // Walks the top-level settings in order and, below each SubParams, the
    // branches that apply: all of them (ascending name) while it holds no
    // value of its own, else only the branch named by its value. With skip,
    // top-level settings of components this run does not install, and
    // read-only ones, are passed over with everything nested in them. With a
    // start, nothing is reported before the start is reached.
    void accept(Visitor& visitor, const std::shared_ptr<Param>& start = nullptr, bool skip = false);

    void prepare() {}
    // Applies the given values to every setting (read-only ones excepted);
    // rejected values become one user error listing each, raised after every
    // setting was tried.
    void loadValues(const values_t& values);

    // Writes one settings file per product, at the path its build names;
    // the files are complete when it returns and removed when the manager
    // ends.
    void exportFiles();
    // Writes the component-settings file; logs failures, never throws.
    void saveOptionsFile();

    int countComponentsWithEditableParams();
    int countComponentsWithAllParamsSet();

    // Replaces "[LOCALE]", then "[id]" of top-level settings, by their
    // values (a setting's value or default).
    void substituteParams(std::string& text);

    // Creation from the settings XML of a component (ParamManagerXml.cpp).
    void createAll(CdComponent* component, const tinybind::element& settings);
    void create(CdComponent* component, const tinybind::element& element,
                const std::shared_ptr<Param>& parent, const std::string& branch);
    std::shared_ptr<Param> createSetting(CdComponent* component, const tinybind::element& element);
    static std::string get_localized_text_from_subnode(const tinybind::element& element,
                                                       const std::string& childName);

    const settings_t& getSettings() const { return settings_; }
    // Settings point at their owner components without owning them, and an
    // owner may leave the component tree before it is filled (replaced by an
    // addon's component of the same name, or made by a loading walk that
    // failed): the manager keeps such owners alive as long as the settings.
    void keepOwner(const std::shared_ptr<CdComponent>& component) { keptOwners_.push_back(component); }
    const std::vector<std::string>& getExportedFiles() const { return exportedFiles_; }

private:
    void visitOne(Visitor& visitor, const std::shared_ptr<Param>& param, const std::shared_ptr<Param>& start,
                  bool& started);
    bool isEditable(const Param& param) const;
    void removeExportedFiles();
    std::string optionsFilePath() const;

    settings_t settings_;
    std::vector<std::shared_ptr<CdComponent>> keptOwners_;
    std::vector<std::string> exportedFiles_;
    // The file each exported path named when it was written (device, inode):
    // only that file is removed, whatever stands at the path by then.
    std::map<std::string, std::pair<dev_t, ino_t>> exportedIds_;
    // Empty: the user's ~/.cadrelle/options.ini.
    std::string optionsFile_;
    // Only the process that wrote the exported files removes them; a forked
    // child leaving through the same stack must not.
    pid_t owner_pid_;
};

// Applies one loaded value per setting; rejected ones are described in the
// error text it collects.
class ParamManager::ParamLoader : public ParamManager::Visitor {
public:
    ParamLoader(const values_t& values, std::ostringstream& errors) : values_(values), errors_(errors) {}
    void visit(const std::shared_ptr<Param>& param) override;

private:
    const values_t& values_;
    std::ostringstream& errors_;
};

// Collects the settings that the component-settings file keeps, by product.
class ParamManager::ParamFileSaver : public ParamManager::Visitor {
public:
    void visit(const std::shared_ptr<Param>& param) override;
    // The file's content: a "[product]" section per product in ascending
    // order, one id="value" line per setting, three line ends after each.
    std::string content() const;

private:
    std::map<std::string, settings_t> sections_;
};

// Writes each set setting into the settings file of each of its owners'
// products; the files are complete when the exporter is destroyed.
class ParamManager::ParamFileExport : public ParamManager::Visitor {
public:
    // One exported file. Only when the path is absolute and has no ".." in
    // it, through its directory opened without following any link, as a
    // regular file, owner-only; in a directory that others may write, only
    // as a new file, and only when the sticky bit keeps them from replacing
    // it; otherwise what is written to it is dropped.
    class file_t {
    public:
        file_t(const std::string& product, const std::string& path);
        ~file_t();
        file_t(const file_t&) = delete;
        file_t& operator=(const file_t&) = delete;
        void writeLine(const std::string& line);
        const std::string& product() const { return product_; }
        const std::string& path() const { return path_; }
        // Whether the export made (or took over) the file. Only such a file
        // is removed when the manager ends: whatever else stands at a refused
        // path is not the export's to delete.
        bool created() const { return created_; }
        // The written file's device and inode.
        std::pair<dev_t, ino_t> identity() const { return identity_; }

    private:
        // Opens the file in the open directory dir as the data model says,
        // setting fd_; false (after its log line) when it is refused.
        bool open(int dir, const std::string& name);

        std::string product_;
        std::string path_;
        fileops::UniqueFd fd_;
        bool created_ = false;
        std::pair<dev_t, ino_t> identity_{0, 0};
    };

    void visit(const std::shared_ptr<Param>& param) override;
    const std::vector<std::shared_ptr<file_t>>& files() const { return files_; }

private:
    std::vector<std::shared_ptr<file_t>> files_;
};

// Replaces "[LOCALE]" (the catalog's locale, "pt-BR" style) in place.
void substitute_global_vars(std::string& text);
// The text with references replaced through the current settings manager;
// unchanged when there is none.
std::string substitute_params(const std::string& text);
