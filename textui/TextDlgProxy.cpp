/*
 * Shows the proxy settings and lets the operator change the server and the login separately. Both
 * change methods write directly into proxy, and returning STAY makes the page appear again with
 * the new values. An empty host stands for no proxy and an empty user for no authentication, so
 * there are no separate flags.
 */
#include "textui/TextDlgProxy.h"

#include <cstdint>
#include <ostream>

void TextDlgProxy::showPage()
{
    showHeader(text("proxy_page_hdr"));
    out() << text("proxy_page_body") << "\n\n" << text("wizard_current_settings") << "\n";
    if (!proxy.host.empty()) {
        out() << text("proxy_proxy_host") << proxy.host << ":" << proxy.port << "\n";
        if (!proxy.user.empty())
            out() << text("proxy_auth") << proxy.user << "\n";
        else
            out() << text("proxy_no_auth") << "\n";
    } else {
        out() << text("proxy_no_proxy") << "\n";
    }
    out() << "\n" << text("proxy_page_bottom");
}

void TextDlgProxy::changeServer()
{
    proxy.host = askHostName(text("proxy_enter_host"), "");
    // An empty host switches the proxy off, so no port is asked and the old one stays.
    if (proxy.host.empty())
        return;
    // A port the downloads cannot use is asked again here, not found out
    // at the first download.
    for (;;) {
        int32_t port = askInteger(text("proxy_enter_port"), 3128);
        // An entry of 70000 is reported and asked again; proxy.port changes only once the number
        // is in range.
        if (port >= 1 && port <= 65535) {
            proxy.port = port;
            return;
        }
        out() << formatText("err_proxy_port_arg", {std::to_string(port), proxy.host}) << "\n";
    }
}

void TextDlgProxy::changeAuthentication()
{
    proxy.user = askString(text("proxy_enter_username"), proxy.user);
    // Without a user no password is asked, and the stored one is left as it was.
    if (!proxy.user.empty())
        proxy.password = askPassword(text("proxy_enter_password"), "");
}

int TextDlgProxy::run()
{
    // The null argument means this page adds no step of its own for moving on.
    return runWizardPage([this] { showPage(); }, nullptr, [this](const Choice& choice) {
        switch (choice.letter) {
        case 'S':
            changeServer();
            return STAY;
        case 'A':
            changeAuthentication();
            return STAY;
        default:
            return UNLISTED;
        }
    });
}
