/*
 * Gives the process one notifier, created on first use.
 */
#include "config/confignotifier.h"

TConfigNotifier &ConfigNotifier() {
    static TConfigNotifier notifier;
    return notifier;
}
