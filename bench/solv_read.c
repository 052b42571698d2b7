/* libsolv's read of its own binary cache and nothing else: the peer of
 * PackageCacheReader in bench/cache_bench.sh.
 *
 *   cc -O2 -o solv_read bench/solv_read.c -lsolv
 *   ./solv_read debian.solv
 */
#include <stdio.h>

#include <solv/pool.h>
#include <solv/repo.h>
#include <solv/repo_solv.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.solv\n", argv[0]);
        return 2;
    }
    FILE* file = fopen(argv[1], "r");
    if (!file) {
        perror(argv[1]);
        return 1;
    }
    Pool* pool = pool_create();
    Repo* repo = repo_create(pool, "debian");
    if (repo_add_solv(repo, file, 0) != 0) {
        fprintf(stderr, "%s: %s\n", argv[1], pool_errstr(pool));
        return 1;
    }
    fclose(file);
    printf("solv_read: %d packages\n", repo->nsolvables);
    /* The pool stays to the end, as the reader's packages do. */
    return 0;
}
