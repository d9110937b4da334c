/* Holds a single integer definition and no calls. */
int a;
