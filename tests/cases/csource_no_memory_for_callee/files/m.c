/* The smallest caller and callee pair: main calls f once, with 1. */
main()
{
	f(1);
}
