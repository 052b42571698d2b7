# Stand-in for up2date's configuration module, for the tests of the
# installer's up2date road. As up2date 4 does: /etc/sysconfig/rhn/up2date
# holds "key[comment]=text" and "key=value" lines; a value with a ";" is a
# list (written back as "a;b;"), digits are a number, anything else a
# text; a missing key reads as None; save() writes the header, every key
# with its comment, and a blank line after each. Where it differs: keys
# keep the order of the file (new ones last), and there is no
# ConfigFile class. Every call is noted in the stand-in's log.
import os

STANDIN_LOG = os.environ.get("UP2DATE_STANDIN_LOG", "/var/log/up2date-standin.log")


def _note(text):
    with open(STANDIN_LOG, "a") as log:
        log.write("config: %s\n" % text)


def _value(text):
    if ";" in text:
        return [item for item in text.split(";") if item]
    if text.isdigit():
        return int(text)
    return text


class NetworkConfig(object):
    def __init__(self):
        self.path = None
        self.keys = []
        self.values = {}
        self.comments = {}

    def load(self, path):
        self.path = path
        _note("load %s" % path)
        with open(path) as config:
            for line in config:
                line = line.strip()
                if "=" not in line or line.startswith("#"):
                    continue
                key, value = line.split("=", 1)
                if key.endswith("[comment]"):
                    self.comments[key[:-len("[comment]")]] = value
                    continue
                if key not in self.values:
                    self.keys.append(key)
                self.values[key] = _value(value)

    def __getitem__(self, key):
        return self.values.get(key)

    def set(self, key, value):
        _note("set %s %r" % (key, value))
        if key not in self.values:
            self.keys.append(key)
        self.values[key] = value

    def save(self):
        _note("save %s" % self.path)
        with open(self.path + ".new", "w") as config:
            config.write("# Automatically generated Red Hat Update Agent config file, do not edit.\n")
            config.write("# Format: 1.0\n")
            for key in self.keys:
                value = self.values[key]
                if isinstance(value, list):
                    value = "".join("%s;" % item for item in value)
                if key in self.comments:
                    config.write("%s[comment]=%s\n" % (key, self.comments[key]))
                config.write("%s=%s\n\n" % (key, value))
        os.rename(self.path + ".new", self.path)
