# Stand-in for yum's command-line output module. As yum 3 has them:
# TextMeter and YumOutput with setupProgressCallbacks(). Where it differs:
# they show nothing.
class TextMeter(object):
    def __init__(self, fo=None):
        self.fo = fo


class YumOutput(object):
    def __init__(self):
        pass

    def setupProgressCallbacks(self):
        pass
