#ifndef COMPONENTS_PARAMMANAGER_H
#define COMPONENTS_PARAMMANAGER_H

#include <iosfwd>
#include <list>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "components/OptionsIniFile.h"
#include "components/Param.h"

class QmComponent;
class TiXmlElement;

// What stands for a confidential value in log lines and error texts.
extern const char* const PARAM_VALUE_MASK;

// Owns the component settings of one run: creates them from the build files'
// settings descriptions, walks them, loads option values into them, exports
// them to the products' parameters files and, when destroyed, saves them to
// options.ini and removes what it exported.
//
// A run: construct; createComponentSettings per component; prepareLoad;
// loadFromOptions; walks and setValue calls; exportToFiles before packages
// are installed (it throws when a parameters file cannot be written);
// destruction at the end of the flow.
class ParamManager {
public:
    // A walk over the settings; visitors that produce a result do so in
    // their destructor.
    class Visitor {
    public:
        virtual void start();
        virtual void visitParam(const ParamPtr& setting) = 0;
        virtual void enterSubParams(const ParamPtr& setting);
        virtual void enterBranch(const ParamPtr& setting, const std::string& value);
        virtual void leaveBranch(const ParamPtr& setting, const std::string& value);
        virtual void leaveSubParams(const ParamPtr& setting);
        virtual void finish();
        virtual ~Visitor();
    };

    // Sets each setting that the option values hold a value for; collects a
    // line per refused value.
    class ParamLoader : public Visitor {
    public:
        explicit ParamLoader(const ComponentOptionValues& options);
        ~ParamLoader() override;
        void visitParam(const ParamPtr& setting) override { visit(setting); }
        void visit(const ParamPtr& setting);
        std::string getErrors() const { return errors.str(); }

    private:
        const ComponentOptionValues* options;
        std::ostringstream errors;
    };

    // Collects the settings to keep in options.ini; the destructor writes the
    // file's text to the stream, over the values of `kept` (what options.ini
    // held before) less the confidential settings in `dropped`.
    class ParamFileSaver : public Visitor {
    public:
        ParamFileSaver(std::ostream& output, const ComponentOptionValues& kept,
                       const std::set<std::pair<std::string, std::string> >& dropped);
        ~ParamFileSaver() override;
        void visitParam(const ParamPtr& setting) override { visit(setting); }
        void visit(const ParamPtr& setting);

    private:
        std::map<std::string, ParamList> sections;
        std::ostream* output;
        const ComponentOptionValues* kept;
        const std::set<std::pair<std::string, std::string> >* dropped;
    };

    // Writes the set values into the parameters file of each product.
    class ParamFileExport : public Visitor {
    public:
        // One parameters file. It refuses a path that is a symbolic link or
        // not a regular file, and creates a missing one with mode 0600.
        class file_t {
        public:
            // `own`: paths this run created before, which count as created.
            file_t(const std::string& productId, const std::string& path,
                   const std::set<std::string>& own);
            ~file_t();
            file_t(const file_t&) = delete;
            file_t& operator=(const file_t&) = delete;

            void writeLine(const std::string& line);
            std::string identify() const;

            std::string productId;
            std::string path;
            // This run made the file, so it removes it at the end.
            bool created = false;

        private:
            int fd = -1;
            std::ostringstream discarded;
        };

        explicit ParamFileExport(const std::set<std::string>& own = std::set<std::string>());
        ~ParamFileExport() override;
        void visitParam(const ParamPtr& setting) override { visit(setting); }
        void visit(const ParamPtr& setting);
        // The paths of the files this run created, in opening order.
        std::vector<std::string> getFileNames() const;

    private:
        std::list<std::shared_ptr<file_t> > files;
        std::set<std::string> own;
    };

    ParamManager();
    ~ParamManager();
    ParamManager(const ParamManager&) = delete;
    ParamManager& operator=(const ParamManager&) = delete;

    // The driver points these at its options: the values to load (options.ini
    // and --set-option) and what options.ini held when it was read.
    static void useOptionValues(const ComponentOptionValues* values, const ComponentOptionValues* saved);

    // Settings description: the "settings" element of a component in the
    // build file. Errors are error (class repository) or tinybind::err.
    void createComponentSettings(QmComponent* component, const TiXmlElement* settings);
    void create(QmComponent* component, const TiXmlElement* element, const ParamPtr& parent,
                const std::string& branchValue);
    ParamPtr createSetting(QmComponent* component, const TiXmlElement* element);
    // After a replacement in the tree the replaced component's settings
    // belong to the replacement, except those whose ids it declares itself.
    void moveComponentSettings(const QmComponent* from, QmComponent* to);
    // Forgets the settings of a component that goes away with a failed load.
    void dropComponentSettings(const QmComponent* component);
    static std::string get_localized_text_from_subnode(const TiXmlElement* element, const std::string& tag);

    // With onlyEditable, top-level settings that are read-only or belong to a
    // component left out are skipped with their sub-settings. With a start
    // setting, nothing before it is visited (only the leave operations of
    // the settings around it).
    void accept(Visitor& visitor, const ParamPtr& start = ParamPtr(), bool onlyEditable = true);

    void prepareLoad() {}
    // Loads the values registered by useOptionValues.
    void loadFromOptions();
    // Refused values make one user-class error after the whole walk.
    void loadFromOptions(const ComponentOptionValues& values, const ComponentOptionValues& saved);

    // Throws error when a parameters file is refused or cannot be written.
    void exportToFiles();
    // Removes the parameters files exportToFiles made: they may hold
    // passwords, so they go as soon as the installation no longer needs them.
    void removeExportedFiles();
    // Writes options.ini; failures are logged only. Nothing is written when
    // no values were ever loaded, so an early failure keeps the old file.
    void saveOptions();

    int countComponentsWithParams() const;
    int countComponentsWithAllParamsSet() const;

    // Fills bracketed variables, then bracketed ids of top-level settings.
    void substituteParams(std::string& text) const;

    const ParamList& getSettings() const { return settings; }
    const std::vector<std::string>& getExportedFiles() const { return exportedFiles; }

    // The newest manager, or null.
    static ParamManager* current();

private:
    struct Walk;
    void acceptParam(Walk& walk, const ParamPtr& setting);
    std::vector<ParamPtr> editableTopLevel() const;

    ParamList settings;
    std::vector<std::string> exportedFiles;
    bool loaded = false;
    ComponentOptionValues savedAtStart;
};

// The text with bracketed references filled in by the current manager; the
// text itself when there is none.
std::string expandParamReferences(const std::string& text);

// Whether the setting's default is being expanded right now (cuts cycles).
bool isExpandingDefault(const Param* setting);

#endif
