// The deprecated mirroring mode: copies chosen builds of a remote update
// source into the target directory.
#include "catalog/BuildManager.h"
#include "fetch/FileFetcher.h"
#include "fetch/SourceUrl.h"
#include "common/error.h"
#include "components/Mirror.h"
#include "driver/Flows.h"
#include "driver/Options.h"
#include "messages/Messages.h"
#include "reports/ReportError.h"

namespace driver {

void mirror()
{
    const Options& options = Options::instance();
    const std::string& source = options.source.str();
    setErrorReportSourceUrl(source);
    if (isAbsolutePath(source))
        throw error(ERR_USER, 1, 1, 2) << Messages().getMessage("err_mirr_src");

    // Declared in this order so that the mirror goes first, the fetcher last.
    FileFetcher fetcher(options.source, options.targetDir);
    BuildManager catalog(fetcher, getBaseName(source));
    Mirror mirror(fetcher, options.mirrorTargets);
    catalog.accept(mirror);
    mirror.mirrorCollectedBuilds();
}

}  // namespace driver
