// Value conversions shared by the channel builder, the status translation
// and the device state report.
#ifndef SR_DEVICECONVERSIONS_H
#define SR_DEVICECONVERSIONS_H

#include <string>

namespace sr_conv {

// A temperature in tenths of a degree as decimal text (25.5 -> "255").
std::string tenthsText(double degrees);

// Hours * 60 + minutes of a "hh:mm" text; minutes are read from the fourth
// character on and a part without digits counts as 0 ("7:30" gives 420).
// Throws std::out_of_range for a text shorter than three characters.
int clockMinutes(const std::string &text);

// "MANUAL" -> 0, any other text -> 1 (floor heating and fresh air).
int runModel(const std::string &text);

// Enumerations; false for a text outside the map (out is left alone).
bool curtainMode(const std::string &text, std::string &out);   // OPEN/CLOSE/STOP -> 1/0/2
bool freshAirFan(const std::string &text, std::string &out);   // LOW/MID/HIGH -> 1/2/3
bool fanCoilFan(const std::string &text, std::string &out);    // AUTO/LOW/MID/HIGH -> 0..3
bool fanCoilMode(const std::string &text, std::string &out);   // COLD/HOT/WIND/DEHUMIDIFICATION -> 1..4
bool acIndoorFan(const std::string &text, std::string &out);   // LOW/MID/HIGH -> 1/2/3
bool acIndoorMode(const std::string &text, int &out);          // COLD 1, HOT 2, AIR_SUPPLY 3, DEHUMIDIFICATION 4, AUTO 5

// "1" for true, "0" for false.
inline const char *flagText(bool b) { return b ? "1" : "0"; }
}

#endif
