/*
 * On Linux the host plays no part, and the environment's proxy is the only one.
 */
#include "platform/network.h"

SystemProxy systemHttpsProxy(const QString&) {
    return environmentHttpsProxy();
}
