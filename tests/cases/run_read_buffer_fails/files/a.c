/* Just one uninitialised global integer, which C starts at zero. */
int a;
