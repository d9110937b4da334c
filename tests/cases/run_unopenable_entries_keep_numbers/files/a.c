/* A single global integer, a, with no initialiser. */
int a;
