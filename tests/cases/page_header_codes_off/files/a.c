/* Eight file-scope integers, one to a line; without initialisers they start at zero. */
int one;
int two;
int three;
int four;
int five;
int six;
int seven;
int eight;
