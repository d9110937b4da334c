/* Hands its argument to two in b.c and returns the result, so one(5) gives 5. */
one(x)
int x;
{
	return two(x);
}
