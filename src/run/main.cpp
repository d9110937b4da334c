// kep: prints C source files as a paginated listing with a table of
// contents and cross-reference maps.
#include "run.h"

int main(int argc, char** argv) {
    run_main(argc, argv);
}
