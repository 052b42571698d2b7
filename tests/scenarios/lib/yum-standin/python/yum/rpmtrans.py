# Stand-in for yum's transaction display base. As yum 3 has it:
# SimpleCliCallBack with its action texts in self.action and an event()
# for each step of a package. Where it differs: the action texts are
# dnf's, and nothing is printed unless a subclass does.
import dnf.transaction


class SimpleCliCallBack(object):
    def __init__(self):
        self.action = dict(dnf.transaction.ACTIONS)

    def event(self, package, action, te_current, te_total, ts_current, ts_total):
        pass
