/* The driver.  A call in a comment is no call: skip(1) */
int total = limit(8);

main(argc, argv)
int argc;
char **argv;
{
	init();
	while (more(argc))
		step(1, "step(2)");
	return report(total);
}
