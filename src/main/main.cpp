/*
 * Starts the program: keeps freed memory for reuse, then runs the command line.
 */
#include "main/cli.h"
#include "util/bulk_alloc.h"

int main(int argc, char** argv) {
    vexil::keep_freed_memory_for_reuse();
    return vexil::cli_main(argc, argv);
}
