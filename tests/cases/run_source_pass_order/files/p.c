/* A function that calls itself, then a variable, then an empty function, so data stands between
   two definitions. */
f(x)
{
  f(1);
}
int a;
h(y)
{
}
