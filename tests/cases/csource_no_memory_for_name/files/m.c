/* Defines only main, whose whole body is one call of f. */
main()
{
	f(1);
}
