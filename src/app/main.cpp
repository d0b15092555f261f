// eqserver: start-up on the main thread, then install, remove or run.
#include "app/command_line.h"
#include "app/listener.h"
#include "app/signals.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    using namespace eq::app;
    blockStopSignals();  // before any thread starts, so every thread inherits the mask

    const CommandLine cl = parseCommandLine(argc, argv);  // 1. options (iconf has no effect)
    if (cl.exitStatus) return *cl.exitStatus;
    setupSettings(argv[0]);  // 2. base folder and conf/app.ini
    // 3. engine pool Dbs and the named-SQL cache        // wired when db lands
    // 4. HTTP framework run mode from RunMode            // wired when http lands
    setupFileLog();   // 5. dated log file and its reopen task
    setupConfToml();  // 6. conf/conf.toml
    // 7. levelled logger: plain text, every level; nothing to set up
    // 8. ERP service object and the record-mapper handle D   // wired when erp lands
    const SystemdService service = createServiceOrExit();  // 9. OS-service handle
    // The run task builds the HTTP engine: the route table is wired when http lands.
    return act(cl.first, service, executablePath(argv[0]), notFoundDispatcher);  // 10.
}
