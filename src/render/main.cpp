// kep-pdf's entry point.
#include "render.h"

int main(int argc, char** argv) { return render_main(argc, argv); }
