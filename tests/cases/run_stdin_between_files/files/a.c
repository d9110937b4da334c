/* Defines the integer a and no function. */
int a;
