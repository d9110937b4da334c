/* Returns its argument unchanged, which makes one in a.c do the same. */
two(y)
int y;
{
	return y;
}
