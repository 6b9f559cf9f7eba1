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
    std::printf("Usage: %s [-v | -d | -h | --check-config]\n"
                "Bridges the local hub to the cloud over MQTT; runs until it is stopped.\n"
                "\n"
                "  -v              print the version (%s:%s) and exit\n"
                "  -d              also open the UDP debug command port (debug_address:debug_port,\n"
                "                  default %s:%d)\n"
                "  -h, --help      print this usage and exit\n"
                "  --check-config  read the configuration as a start would, print every problem and\n"
                "                  exit (0: none, 1: some); connects to nothing\n"
                "  Other arguments, and more than one argument, are ignored.\n"
                "\n"
                "Configuration file: %s\n"
                "Relocation root:    SOREL_ROOT=%s (every fixed path resolves under it when set)\n"
                "Settings:           keys of the configuration file, listed with their defaults and\n"
                "                    ranges in /usr/share/doc/sorel-gateway/settings.md.gz; see %s(8)\n",
                edition.program.c_str(), edition.program.c_str(), edition.version.c_str(),
                defaults.debugAddress.c_str(), defaults.debugPort,
                EH_Settings::resolve(defaults.configFile).c_str(), root.empty() ? "(unset)" : root.c_str(),
                edition.program.c_str());
    std::fflush(stdout);
}

// Reads the configuration file as a start would (the same file, under the
// same root) and prints what the start would warn about, without the log,
// the lock or any link. 0 when there is nothing to say.
int checkConfiguration()
{
    const EH_ConfigReading reading = EH_Settings::readFile(EH_Settings::resolve(EH_SettingsData().configFile));
    const MQ_CCU_ConfigVerdict verdict = MQ_CCU_Config::judge(reading);
    int problems = 0;
    for (const MQ_CCU_ConfigVerdict::Warning &w : verdict.warnings) {
        if (w.fixed)
            continue;
        std::printf("%s\n", w.text.c_str());
        ++problems;
    }
    const std::string permission = MQ_CCU_Config::permissionProblem(reading.path);
    if (!permission.empty()) {
        std::printf("%s\n", permission.c_str());
        ++problems;
    }
    if (problems == 0)
        std::printf("config file:%s: no problems.\n", reading.path.c_str());
    else
        std::printf("config file:%s: %d problem%s%s\n", reading.path.c_str(), problems, problems == 1 ? "" : "s",
                    verdict.loads ? "." : "; a start would end here.");
    std::fflush(stdout);
    return problems == 0 ? 0 : 1;
}

// Loads the configuration; a file that cannot be loaded ends the process.
void loadConfiguration()
{
    if (MQ_CCU_Config::GetInstance()->open() != 0) {
        LOGE("load config failed.\n");
        ACE_OS::exit(1);
    }
}

// The file holds passwords: one that every user may read is told once per
// start (after the file's own warnings, which come with loading it).
void warnIfReadableByOthers()
{
    const std::string problem = MQ_CCU_Config::permissionProblem(EH_Settings::lastReading().path);
    if (!problem.empty())
        LOGW("%s\n", problem.c_str());
}

// The program looks only at the case of exactly one argument.
bool onlyArgumentIs(int argc, char *argv[], const char *arg)
{
    return argc == 2 && std::string(argv[1]) == arg;
}

// 1. The version, before anything else (no log, no lock); the usage and the
// configuration check too. True when the command line was answered and the
// process is done, with *rc its status.
bool answerCommandLine(const MQ_CCU_Edition &edition, int argc, char *argv[], int *rc)
{
    *rc = 0;
    if (onlyArgumentIs(argc, argv, "-v")) {
        std::printf("%s:%s\n", edition.program.c_str(), edition.version.c_str());
        std::fflush(stdout);
        return true;
    }
    if (onlyArgumentIs(argc, argv, "-h") || onlyArgumentIs(argc, argv, "--help")) {
        printUsage(edition);
        return true;
    }
    if (onlyArgumentIs(argc, argv, "--check-config")) {
        *rc = checkConfiguration();
        return true;
    }
    return false;
}

// 2. to 4. ACE, the settings, the process-wide dispositions and the crash
// handlers.
void prepareProcess()
{
    if (ACE::init() == -1) {
        LOGE("Init ACE failed.\n");
        ACE_OS::exit(-1);
    }
    // The settings decide whether system-log records are copied to stderr;
    // read them before anything logs through that family.
    EH_Settings::get();
    // The status view's uptime counts from here.
    EH_Metrics::GetInstance();

    // A write to a closed socket must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // One allocator arena per thread keeps each thread's freed peak resident;
    // the daemon's threads allocate little, so two arenas serve them all.
    ::mallopt(M_ARENA_MAX, 2);

    EH_ToolKit::SetCoredumpMsgDump();
    MQ_CCU_NotifyStopOnSignal();
}

// 5. Logger.
void openLogger(const MQ_CCU_Edition &edition)
{
    if (LSC_LoggerSingleton::instance()->open(edition.program, DEF_LOG_LEAVE) != 0) {
        LOGE("Init lsc logger failed.\n");
        ACE_OS::exit(1);
    }
}

// 6. One instance at a time. The lock lives until the process ends; the
// system releases it however the process ends. Under a relocation root the
// name carries the root, so instances in different roots coexist. False
// when another instance holds it.
bool takeInstanceLock(const MQ_CCU_Edition &edition)
{
    static ACE_Process_Mutex *instanceLock =
        new ACE_Process_Mutex(EH_Settings::lockName(edition.program).c_str(), 0, 0644);
    if (instanceLock->tryacquire() != 0) {
        LOGE("The same process is running.current process will abort.\n");
        return false;
    }
    return true;
}

// 7. Banners.
void logBanners(const MQ_CCU_Edition &edition)
{
    LOGI("%s Starting...Version:%s \n", edition.bannerName.c_str(), edition.version.c_str());
    LOGI("%s Starting...Version 编译时间:%s %s \n", edition.bannerName.c_str(), __DATE__, __TIME__);
    LOGI("%s acquired.\n", edition.program.c_str());
}

// What the edition does before the configuration is loaded; a non-zero
// result ends the process with it.
void runBeforeConfig(const MQ_CCU_Edition &edition)
{
    if (!edition.beforeConfig)
        return;
    // What runs here already uses the settings (the alternate edition logs
    // in to the hub database): a file that gave none ends the start first,
    // rather than let it connect with the defaults.
    if (EH_Settings::lastReading().outcome != EH_ConfigReading::Read)
        loadConfiguration();
    int rc = edition.beforeConfig();
    if (rc != 0)
        ACE_OS::exit(rc);
}

// 8. Configuration, and what the edition does with it.
void configure(const MQ_CCU_Edition &edition)
{
    loadConfiguration();
    warnIfReadableByOthers();
    if (edition.afterConfig)
        edition.afterConfig();
}

// 9. Adapter.
void openAdapter(const MQ_CCU_Edition &edition)
{
    if (edition.openAdapter() != 0) {
        LOGE("mqtt init failed.\n");
        ACE_OS::exit(1);
    }
}

// 10. Debug command port.
void openDebugPort(const MQ_CCU_Edition &edition, int argc, char *argv[])
{
    if (onlyArgumentIs(argc, argv, "-d") && edition.openDebug)
        edition.openDebug();
}

// 11. The status view. Never destroyed, like the watchdog; a port that
// cannot be had costs the view, not the gateway.
MQ_CCU_StatusView *openStatusView(const MQ_CCU_Edition &edition)
{
    MQ_CCU_StatusSources sources;
    sources.program = edition.program;
    sources.edition = edition.editionLabel;
    sources.version = edition.version;
    sources.binding = edition.hasBinding;
    sources.modelSize = edition.modelSize;
    static MQ_CCU_StatusView *statusView = new MQ_CCU_StatusView(sources);
    const EH_SettingsData &s = EH_Settings::get();
    std::string why;
    if (statusView->listen(s.statusAddress, s.statusPort, &why) != 0)
        LOGW("status view on %s port %d not opened: %s.\n", s.statusAddress.c_str(), s.statusPort, why.c_str());
    else if (statusView->listening())
        LOGI("status view on http://%s:%d/healthz and /metrics.\n", s.statusAddress.c_str(), s.statusPort);
    return statusView;
}

// 12. Both clients are started: the service manager may order what depends
// on us. Its watchdog is pinged from the reactor loop, so a stalled loop is
// what it notices. The main thread runs the reactor (reconnect timer) from
// now on; its result is the process's.
int runReactor(MQ_CCU_StatusView *statusView)
{
    MQ_CCU_NotifyReady();
    // Never destroyed: an exit from a signal handler must not find a timer
    // whose handler is gone.
    static MQ_CCU_ServiceWatchdog *watchdog = new MQ_CCU_ServiceWatchdog();
    watchdog->start();
    statusView->startServiceStatus();

    int rc = ACE_Reactor::instance()->run_reactor_event_loop();
    watchdog->stop();
    statusView->stop();
    return rc;
}

} // namespace

int MQ_CCU_Run(const MQ_CCU_Edition &edition, int argc, char *argv[])
{
    int rc = 0;
    if (answerCommandLine(edition, argc, argv, &rc))
        return rc;
    prepareProcess();
    openLogger(edition);
    if (!takeInstanceLock(edition))
        return -1;
    logBanners(edition);
    runBeforeConfig(edition);
    configure(edition);
    openAdapter(edition);
    openDebugPort(edition, argc, argv);
    return runReactor(openStatusView(edition));
}
