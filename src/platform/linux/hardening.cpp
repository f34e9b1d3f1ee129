#include "platform/hardening.h"

#include <sys/prctl.h>

void hardenProcess() {
    // Not dumpable: no core dump, no ptrace and no /proc/PID/environ or /mem for other
    // processes of the user, as password managers do it.
    prctl(PR_SET_DUMPABLE, 0);
}
