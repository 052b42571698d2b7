# Compiles the named python files, writing nothing: a syntax error fails.
import sys

for path in sys.argv[1:]:
    with open(path) as source:
        compile(source.read(), path, "exec")
