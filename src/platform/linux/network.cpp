#include "platform/network.h"

SystemProxy systemHttpsProxy() {
    return environmentHttpsProxy();
}
