#ifndef DRIVER_OPTIONSINI_H
#define DRIVER_OPTIONSINI_H

// The component settings file's path and writer live with the settings.
#include "components/OptionsIniFile.h"

#endif
