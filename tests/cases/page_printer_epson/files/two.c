/* two.c: definitions on two pages, each calling the other */
int first(n)
int n;
{
    n = second(n);
    return n + 1;
}

second(n)
{
    n = first(n - 1);
    return n;
}
