#ifndef COMMON_OPSYS_H
#define COMMON_OPSYS_H

#include <memory>
#include <ostream>
#include <string>

// An operating-system description: name, vendor, version, arch and hosting
// environment. A handle; copies share one record, which never changes.
class Opsys {
public:
    class opsys_rep {
    public:
        std::string name;
        std::string vendor;
        std::string version;
        std::string arch;
        std::string environment;

        opsys_rep();
        opsys_rep(const std::string& name, const std::string& vendor, const std::string& version,
                  const std::string& arch, const std::string& environment);
        virtual ~opsys_rep();

        std::ostream& print(std::ostream& out) const;
    };

    // Where detection looks. The default is the running system; tests build
    // one over a fixture tree.
    struct Paths {
        std::string lsb_release;
        std::string debian_version;
        std::string suse_release;
        std::string cloudlinux_release;
        std::string redhat_release;
        std::string proc_korvane;
        std::string proc_self_status;
        std::string dev_hdv1;

        // Every path below root ("" for the real system).
        explicit Paths(const std::string& root = std::string());
    };

    // Detects the description of the system the paths point at.
    class opsys_detect : public opsys_rep {
    public:
        explicit opsys_detect(const Paths& paths = Paths());
    };

    Opsys(const std::string& name, const std::string& vendor, const std::string& version,
          const std::string& arch, const std::string& environment);
    explicit Opsys(std::shared_ptr<const opsys_rep> rep);

    // The running system, detected by the first call.
    static Opsys current();

    bool isDebianLike() const;
    bool isRedHatLike() const;
    bool matches(const Opsys& other, bool lenient) const;

    const opsys_rep* operator->() const { return rep.get(); }
    const opsys_rep& operator*() const { return *rep; }

    // Set by the option parsing before the first call of current().
    static std::string override_name;
    static std::string override_vendor;
    static std::string override_version;
    static std::string override_arch;
    static std::string override_environment;

private:
    std::shared_ptr<const opsys_rep> rep;
};

#endif
