/* A single global integer, b, starting at zero. */
int b;
