/* Prints the number of words in its argument. */
int main(argc, argv)
int argc;
char **argv;
{
    report(argv[1]);
    exit(0);
}
