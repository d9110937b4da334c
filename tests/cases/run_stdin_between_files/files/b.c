/* Defines the integer b, likewise without any function. */
int b;
