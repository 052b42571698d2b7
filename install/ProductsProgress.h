#ifndef INSTALL_PRODUCTSPROGRESS_H
#define INSTALL_PRODUCTSPROGRESS_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

class Release;

// How far the packages of each release of an installation run have got,
// read by the web interface from another thread. One instance per
// installation back-end; everybody else reaches it through instance().
class ProductsProgress {
public:
    enum {
        STAGE_REGISTERED = 0,
        STAGE_DOWNLOADED = 1,
        STAGE_INSTALLED = 3,
        STAGE_FAILED = -10000
    };
    enum {
        STATE_WAITING = 0,
        STATE_STARTED = 1,
        STATE_IN_PROGRESS = 2,
        STATE_FAILED = -10000
    };

    struct ProductProgress {
        std::shared_ptr<Release> release;
        int32_t state;
        int32_t percent;
    };

    ProductsProgress();
    ~ProductsProgress();
    ProductsProgress(const ProductsProgress&) = delete;
    ProductsProgress& operator=(const ProductsProgress&) = delete;

    // The only live instance, null when there is none; two or more are an
    // internal error. Only for the thread that owns the back-end: the
    // pointer dies with it.
    static ProductsProgress* instance();

    // For any other thread: finds the only instance and computes its figures
    // under one lock, so the instance cannot go away half-way. False, list
    // untouched, when there is no instance; two or more are an internal
    // error.
    static bool read_current(std::list<ProductProgress>& list);

    void markInstallStarted();
    void add_product_package(const std::shared_ptr<Release>& release, const std::string& name);
    void set_progress(int32_t stage, const std::string& name);
    // Adds or updates one record per release.
    void get_progress(std::list<ProductProgress>& list);

private:
    struct Entry {
        std::shared_ptr<Release> release;
        int32_t stage;
    };
    static ProductsProgress* instanceLocked();
    void computeLocked(std::list<ProductProgress>& list) const;

    bool started;
    std::map<std::string, Entry> packages;
};

#endif
