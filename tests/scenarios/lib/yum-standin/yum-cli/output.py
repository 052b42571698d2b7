# Stand-in for yum's command-line output module.
class TextMeter(object):
    def __init__(self, fo=None):
        self.fo = fo


class YumOutput(object):
    def __init__(self):
        pass

    def setupProgressCallbacks(self):
        pass
