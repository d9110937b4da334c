/* A lone call, f(1), made from main; f is not declared first, as old C allows. */
main()
{
	f(1);
}
