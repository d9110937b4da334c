/* Keeps a running count private to this source: init zeroes it, step adds to it, and more tells
   whether it is still below a limit. */
static int count = start(0);

init()
{
	count = 0;
}

int more(n)
int n;
{
	return count < n;
}

/* The undeclared n is an int by the old C rule; step(1, s) raises count from 0 to 1 before s is
   passed on. */
step(n, s)
char *s;
{
	count = count + n;
	/* C tells upper from lower case, so this names another function than init above. */
	Init(s);
}
