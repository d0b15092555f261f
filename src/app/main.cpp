// eqserver: start-up on the main thread, then install, remove or run.
#include "app/command_line.h"
#include "app/descriptors.h"
#include "app/erp_service.h"
#include "app/signals.h"
#include "app/startup.h"
#include "config/settings.h"
#include "db/handles.h"
#include "memory/hand_back.h"

int main(int argc, char** argv) {
    using namespace eq;
    app::blockStopSignals();  // before any thread starts, so every thread inherits the mask
    app::raiseDescriptorLimit();  // the soft open-file limit up to the hard one

    const app::CommandLine cl = app::parseCommandLine(argc, argv);  // 1. iconf has no effect
    if (cl.exitStatus) return *cl.exitStatus;
    app::setupSettings(argv[0]);                   // 2. base folder and conf/app.ini
    db::setup(config::settings());                 // 3. engine pool Dbs, named-SQL catalogue
    const auto engine = app::buildEngineOrExit();  // 4. run mode checked by the route table
    app::setupFileLog();                           // 5. dated log file and its reopen task
    app::warnOpenGroups();                         //    NoAuth warning, console and file log
    app::setupConfToml();                          // 6. conf/conf.toml
    // 7. levelled logger: plain text, every level; nothing to set up
    db::setupDao(config::settings());  // 8. record-mapper handle D
    app::setupErpService();            // 8. ERP service object (hooks of SAP and EAS)
    app::setupImageLibrary(argv[0]);   // image library of the picture thumbnails
    memory::releaseLargeBlocks();      // large bodies and decodes do not stay resident
    app::startLogWriter();             // file and access log lines written in the background
    const app::SystemdService service = app::createServiceOrExit();  // 9. OS-service handle
    return app::act(cl.first, service, app::executablePath(argv[0]), engine);  // 10.
}
