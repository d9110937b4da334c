/* A lone file-scope integer, with external linkage since it is not static. */
int a;
