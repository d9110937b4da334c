/* One integer at file scope, zero until something assigns it. */
int a;
