#ifndef DRIVER_PROXYENVIRONMENT_H
#define DRIVER_PROXYENVIRONMENT_H

#include "driver/Options.h"

namespace driver {

// Applies proxy settings to the program's own downloads and to the
// environment (FTP_PROXY, HTTP_PROXY, HTTP_PROXY_AUTH) that the package
// tools inherit. The environment is only written while it holds no proxy of
// the operator's own, or holds the one this object put there.
class ProxyEnvironment {
public:
    void apply(const Options::ProxySettings& proxy);

private:
    // The proxy variables now in the environment were put there by apply.
    bool environmentSet = false;
    // A user, a host, has been applied at least once.
    bool authenticationSet = false;
    bool proxySet = false;
};

// The process-wide ProxyEnvironment; never throws.
void setProxyEnvironment(const Options::ProxySettings& proxy);

}  // namespace driver

#endif
