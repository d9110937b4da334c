/* Prints a number in decimal through recursion, higher digits first, and report applies this to
   what Count returns for a string. */
void show(n)
int n;
{
    if (n > 9)
        show(n / 10);
    /* Runs after the recursive call returns, which keeps the digits in reading order: for 42 the
       inner call prints 4, then this prints 2. */
    putchar('0' + n % 10);
}

void report(s)
char *s;
{
    show(Count(s));
}
