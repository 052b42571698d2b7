# Stand-in for yum's transaction display base.
import dnf.transaction


class SimpleCliCallBack(object):
    def __init__(self):
        self.action = dict(dnf.transaction.ACTIONS)

    def event(self, package, action, te_current, te_total, ts_current, ts_total):
        pass
