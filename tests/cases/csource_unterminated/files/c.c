/* Passes 10 to main, so control would run from here into a.c, where main is defined. */
w()
{
	main(10);
}
