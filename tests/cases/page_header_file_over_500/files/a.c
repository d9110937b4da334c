/* A single file-scope integer, zero at the start. */
int x;
