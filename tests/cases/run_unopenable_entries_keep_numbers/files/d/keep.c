/* A single global integer, d, and nothing that uses it. */
int d;
