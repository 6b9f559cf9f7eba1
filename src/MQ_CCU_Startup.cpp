#include "MQ_CCU_Startup.h"

#include "EH_Metrics.h"
#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_Config.h"
#include "MQ_CCU_Service.h"
#include "MQ_CCU_Status.h"

#include <ace/ACE.h>
#include <ace/Init_ACE.h>
#include <ace/OS_NS_stdlib.h>
#include <ace/Process_Mutex.h>
#include <ace/Reactor.h>

#include <csignal>
#include <malloc.h>
#include <cstdio>

namespace {

void printUsage(const MQ_CCU_Edition &edition)
{
    const EH_SettingsData defaults;
    const std::string root = EH_Settings::root();
    std::printf("Usage: %s [-v | -d | -h]\n"
                "Bridges the local hub to the cloud over MQTT; runs until it is stopped.\n"
                "\n"
                "  -v          print the version (%s:%s) and exit\n"
                "  -d          also open the UDP debug command port (debug_address:debug_port,\n"
                "              default %s:%d)\n"
                "  -h, --help  print this usage and exit\n"
                "  Other arguments, and more than one argument, are ignored.\n"
                "\n"
                "Configuration file: %s\n"
                "Relocation root:    SOREL_ROOT=%s (every fixed path resolves under it when set)\n"
                "Settings:           keys of the configuration file, listed with their defaults in\n"
                "                    %s(8) and /usr/share/doc/sorel-gateway/README.md.gz (\"Settings\")\n",
                edition.program.c_str(), edition.program.c_str(), edition.version.c_str(),
                defaults.debugAddress.c_str(), defaults.debugPort,
                EH_Settings::resolve(defaults.configFile).c_str(), root.empty() ? "(unset)" : root.c_str(),
                edition.program.c_str());
    std::fflush(stdout);
}

// Loads the configuration; a file that cannot be loaded ends the process.
void loadConfiguration()
{
    if (MQ_CCU_Config::GetInstance()->open() != 0) {
        LOGE("load config failed.\n");
        ACE_OS::exit(1);
    }
}

} // namespace

int MQ_CCU_Run(const MQ_CCU_Edition &edition, int argc, char *argv[])
{
    // 1. The version, before anything else (no log, no lock); the usage too.
    if (argc == 2 && std::string(argv[1]) == "-v") {
        std::printf("%s:%s\n", edition.program.c_str(), edition.version.c_str());
        std::fflush(stdout);
        return 0;
    }
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        printUsage(edition);
        return 0;
    }

    // 2. ACE.
    if (ACE::init() == -1) {
        LOGE("Init ACE failed.\n");
        ACE_OS::exit(-1);
    }
    // The settings decide whether system-log records are copied to stderr;
    // read them before anything logs through that family.
    EH_Settings::get();
    // The status view's uptime counts from here.
    EH_Metrics::GetInstance();

    // 3. A write to a closed socket must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // One allocator arena per thread keeps each thread's freed peak resident;
    // the daemon's threads allocate little, so two arenas serve them all.
    ::mallopt(M_ARENA_MAX, 2);

    // 4. Crash handlers.
    EH_ToolKit::SetCoredumpMsgDump();
    MQ_CCU_NotifyStopOnSignal();

    // 5. Logger.
    if (LSC_LoggerSingleton::instance()->open(edition.program, DEF_LOG_LEAVE) != 0) {
        LOGE("Init lsc logger failed.\n");
        ACE_OS::exit(1);
    }

    // 6. One instance at a time. The lock lives until the process ends; the
    // system releases it however the process ends. Under a relocation root
    // the name carries the root, so instances in different roots coexist.
    static ACE_Process_Mutex *instanceLock =
        new ACE_Process_Mutex(EH_Settings::lockName(edition.program).c_str(), 0, 0644);
    if (instanceLock->tryacquire() != 0) {
        LOGE("The same process is running.current process will abort.\n");
        return -1;
    }

    // 7. Banners.
    LOGI("%s Starting...Version:%s \n", edition.bannerName.c_str(), edition.version.c_str());
    LOGI("%s Starting...Version 编译时间:%s %s \n", edition.bannerName.c_str(), __DATE__, __TIME__);
    LOGI("%s acquired.\n", edition.program.c_str());

    if (edition.beforeConfig) {
        // What runs here already uses the settings (the alternate edition
        // logs in to the hub database): a file that gave none ends the start
        // first, rather than let it connect with the defaults.
        if (EH_Settings::lastReading().outcome != EH_ConfigReading::Read)
            loadConfiguration();
        int rc = edition.beforeConfig();
        if (rc != 0)
            ACE_OS::exit(rc);
    }

    // 8. Configuration.
    loadConfiguration();
    if (edition.afterConfig)
        edition.afterConfig();

    // 9. Adapter.
    if (edition.openAdapter() != 0) {
        LOGE("mqtt init failed.\n");
        ACE_OS::exit(1);
    }

    // 10. Debug command port.
    if (argc == 2 && std::string(argv[1]) == "-d" && edition.openDebug)
        edition.openDebug();

    // The status view. Never destroyed, like the watchdog below; a port that
    // cannot be had costs the view, not the gateway.
    MQ_CCU_StatusSources sources;
    sources.program = edition.program;
    sources.edition = edition.editionLabel;
    sources.version = edition.version;
    sources.binding = edition.hasBinding;
    sources.modelSize = edition.modelSize;
    static MQ_CCU_StatusView *statusView = new MQ_CCU_StatusView(sources);
    {
        const EH_SettingsData &s = EH_Settings::get();
        std::string why;
        if (statusView->listen(s.statusAddress, s.statusPort, &why) != 0)
            LOGW("status view on %s port %d not opened: %s.\n", s.statusAddress.c_str(), s.statusPort, why.c_str());
        else if (statusView->listening())
            LOGI("status view on http://%s:%d/healthz and /metrics.\n", s.statusAddress.c_str(), s.statusPort);
    }

    // Both clients are started: the service manager may order what depends
    // on us. Its watchdog is pinged from the loop below, so a stalled loop is
    // what it notices.
    MQ_CCU_NotifyReady();
    // Never destroyed: an exit from a signal handler must not find a timer
    // whose handler is gone.
    static MQ_CCU_ServiceWatchdog *watchdog = new MQ_CCU_ServiceWatchdog();
    watchdog->start();
    statusView->startServiceStatus();

    // 11. The main thread runs the reactor (reconnect timer) from now on.
    int rc = ACE_Reactor::instance()->run_reactor_event_loop();
    watchdog->stop();
    statusView->stop();
    return rc;
}
