# Stand-in for up2date's configuration module, for the tests of the
# installer's up2date road: "key=value" lines, lists written as "a;b;".
import os

STANDIN_LOG = os.environ.get("UP2DATE_STANDIN_LOG", "/var/log/up2date-standin.log")


def _note(text):
    with open(STANDIN_LOG, "a") as log:
        log.write("config: %s\n" % text)


class NetworkConfig(object):
    def __init__(self):
        self.path = None
        self.values = {}

    def load(self, path):
        self.path = path
        _note("load %s" % path)
        with open(path) as config:
            for line in config:
                line = line.strip()
                if "=" in line and not line.startswith("#"):
                    key, value = line.split("=", 1)
                    if ";" in value:
                        value = [item for item in value.split(";") if item]
                    elif value.isdigit():
                        value = int(value)
                    self.values[key] = value

    def __getitem__(self, key):
        return self.values.get(key)

    def set(self, key, value):
        _note("set %s %r" % (key, value))
        self.values[key] = value

    def save(self):
        _note("save %s" % self.path)
        with open(self.path, "w") as config:
            for key in sorted(self.values):
                value = self.values[key]
                if isinstance(value, list):
                    value = "".join(item + ";" for item in value)
                config.write("%s=%s\n" % (key, value))
