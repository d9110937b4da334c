/* One integer at file scope and no functions. */
int x;
