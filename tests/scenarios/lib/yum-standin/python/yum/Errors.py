# Stand-in for yum's error classes, for the tests of the installer's yum
# road. As yum 3 has them: every error the library raises derives from
# YumBaseError. Where it differs: only the classes the script and the
# stand-in library use.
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
