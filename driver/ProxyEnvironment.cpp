/*
 * Carries proxy settings into Downloader and into the environment, using flags that persist
 * between calls to tell what may be overwritten or removed. One static object serves the whole
 * process, so a later call can undo an earlier one.
 */
#include "driver/ProxyEnvironment.h"

#include <cstdlib>

#include "fetch/Downloader.h"
#include "common/Environment.h"

namespace driver {

void ProxyEnvironment::apply(const Options::ProxySettings& proxy)
{
    if (!proxy.host.empty()) {
        proxySet = true;
        Downloader::setProxy(proxy.host, proxy.port);
        std::string address = proxy.host + ":" + std::to_string(proxy.port);
        // One variable set by the operator is enough to leave both alone: with only HTTP_PROXY
        // present, FTP_PROXY is not written either, while Downloader still gets the proxy.
        if (environmentSet || (!std::getenv("FTP_PROXY") && !std::getenv("HTTP_PROXY"))) {
            setEnv("FTP_PROXY", address);
            setEnv("HTTP_PROXY", address);
            environmentSet = true;
        }
        if (!proxy.user.empty()) {
            authenticationSet = true;
            Downloader::setProxyAuth(proxy.user, proxy.password);
            if (environmentSet)
                setEnv("HTTP_PROXY_AUTH", proxy.user + ":" + proxy.password);
        } else if (authenticationSet) {
            if (environmentSet)
                unsetEnv("HTTP_PROXY_AUTH");
            Downloader::setProxyAuth("", "");
        }
        return;
    }
    // An empty host on the first call changes nothing, since no flag is up yet.
    if (proxySet || authenticationSet) {
        if (environmentSet) {
            unsetEnv("FTP_PROXY");
            unsetEnv("HTTP_PROXY");
            unsetEnv("HTTP_PROXY_AUTH");
            environmentSet = false;
        }
        Downloader::setProxyAuth("", "");
        Downloader::setProxy("", 0);
    }
}

void setProxyEnvironment(const Options::ProxySettings& proxy)
{
    static ProxyEnvironment environment;
    environment.apply(proxy);
}

}  // namespace driver
