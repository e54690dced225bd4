// Names tests in every folder share: the twelve gauge modules with the gauge
// each carries, and (from the frame's one home for them) the token numbers,
// failure keys and key events gauges and host both speak.
#pragma once

#include "frame/panel_ids.h"

namespace qor::test {

struct PanelModule {
    const char* file;   // module file name, without .gau or .so
    const char* gauge;  // the one gauge it carries
};

inline constexpr PanelModule kPanelModules[] = {
    {"qorasp", "QorAirspeed"},
    {"qorfuel", "qorfuel"},
    {"qorclock", "qorClock"},
    {"qorwarn", "qorwarn"},
    {"qoroil", "qoroil"},
    {"qorvsi", "qorvsi"},
    {"qoratti", "qorAttitude"},
    {"qorgear_r", "qorgear_red"},
    {"qorgear_g", "qorgear_green"},
    {"qoraccl", "qorAccelerator"},
    {"qorgearlever", "qorgearlever"},
    {"qoralti", "qorAlti"},
};

}  // namespace qor::test
