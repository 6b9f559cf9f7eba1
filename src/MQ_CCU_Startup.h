// Process start-up shared by both editions.
#ifndef MQ_CCU_STARTUP_H
#define MQ_CCU_STARTUP_H

#include <cstdint>
#include <functional>
#include <string>

struct MQ_CCU_Edition
{
    std::string program;      // "SorelMarlo"
    std::string version;      // SOREL_MARLO_VERSION
    std::string bannerName;   // "Sorel  Marlo"
    // Runs between the banners and loading the configuration; non-zero ends
    // start-up with that status (may be empty).
    std::function<int()> beforeConfig;
    // Runs after the configuration was loaded (may be empty; never fatal).
    std::function<void()> afterConfig;
    // Opens the adapter; non-zero ends start-up with "mqtt init failed.".
    std::function<int()> openAdapter;
    // Opens the debug command port (start with "-d").
    std::function<void()> openDebug;
    // The status view: the edition's name among the build facts ("main"),
    // whether the program has a binding link, and the device model's size
    // (false when its lock is busy; may be empty).
    std::string editionLabel;
    bool hasBinding = false;
    std::function<bool(uint64_t &devices, uint64_t &channels)> modelSize;
};

int MQ_CCU_Run(const MQ_CCU_Edition &edition, int argc, char *argv[]);

#endif
