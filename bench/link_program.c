/* An arch/ program that does no work: OUTPUT becomes a hard link to INPUT. The full-test bench
 * runs the whole test with it in place of all ten programs, so that what remains of the time is
 * starting processes and the test's own bookkeeping, resolvable to well under a millisecond.
 * Usage: NAMEpack.exe e|d INPUT OUTPUT */
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    unlink(argv[3]);
    if (link(argv[2], argv[3]) != 0) {
        perror(argv[3]);
        return 1;
    }
    return 0;
}
