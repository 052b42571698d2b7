#!/usr/bin/python -u
# Tarvo Installer: prepares up2date's configuration for installing the product's packages.
import sys
sys.path.insert(0, "/usr/share/rhn/")
try:
    from up2date_client.config import NetworkConfig as Config
except ImportError:
    from up2date_client.config import ConfigFile as Config

c = Config()
c.load("/etc/sysconfig/rhn/up2date")
if c["noReplaceConfig"] == 1:
    print("Notice: turn 'noReplaceConfig' option off")
    c.set("noReplaceConfig", 0)
if c["pkgSkipList"] is None:
    c.set("pkgSkipList", [])
skip = c["pkgSkipList"]
if isinstance(skip, str):
    skip = skip and [skip] or []
if "skip-dummy-selinux" in sys.argv[1:]:
    if "dummy-selinux-*" not in skip:
        skip.append("dummy-selinux-*")
elif "dummy-selinux-*" in skip:
    skip.remove("dummy-selinux-*")
c.set("pkgSkipList", skip)
if "debug" in sys.argv[1:]:
    c.set("debug", 2)
c.save()
