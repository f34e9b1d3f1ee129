/*
 * Reads the HTTPS proxy from the environment as curl does, with the lower-case variables first.
 */
#include "platform/network.h"

SystemProxy environmentHttpsProxy() {
    SystemProxy proxy{qEnvironmentVariable("https_proxy"), qEnvironmentVariable("no_proxy"),
                      u"https_proxy"_qs};
    // An unset or empty https_proxy falls back to HTTPS_PROXY, and source then names HTTPS_PROXY
    // even when that is empty too.
    if (proxy.url.isEmpty()) {
        proxy.url = qEnvironmentVariable("HTTPS_PROXY");
        proxy.source = u"HTTPS_PROXY"_qs;
    }
    // The bypass list falls back on its own, whichever proxy variable gave the URL.
    if (proxy.bypass.isEmpty())
        proxy.bypass = qEnvironmentVariable("NO_PROXY");
    return proxy;
}
