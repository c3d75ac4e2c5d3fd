/*
 * Keeps the one Settings record as a function-local static, built on the first call.
 */
#include "pipeline/settings.h"

Settings& GetSettings() {
    static Settings settings;
    return settings;
}
