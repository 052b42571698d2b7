# Stand-in for yum's error classes, for the tests of the installer's yum road.
class YumBaseError(Exception):
    pass


class InstallError(YumBaseError):
    pass


class RemoveError(YumBaseError):
    pass


class RepoError(YumBaseError):
    pass


class YumDownloadError(YumBaseError):
    pass


class YumGPGCheckError(YumBaseError):
    pass
