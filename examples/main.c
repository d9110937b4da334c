/*
 * main.c - wf: count the words of text files and print the most
 * frequent ones.
 *
 *	usage: wf [-n count] [file ...]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "wf.h"

static int top = 10;		/* how many words the report shows */
static char *progname = "wf";

static void usage(void);
static int count_file(FILE *fp);
static void print_report(int n);

int
main(argc, argv)
int argc;
char **argv;
{
	int i, status = 0;
	FILE *fp;

	if (argc > 0)
		progname = argv[0];
	for (i = 1; i < argc && argv[i][0] == '-'; i++) {
		if (strcmp(argv[i], "-n") == 0 && i + 1 < argc)
			top = atoi(argv[++i]);
		else
			usage();
	}
	if (i == argc)
		count_file(stdin);
	for (; i < argc; i++) {
		if ((fp = fopen(argv[i], "r")) == NULL) {
			fprintf(stderr, "%s: can't open %s\n", progname, argv[i]);
			status = 1;
			continue;
		}
		count_file(fp);
		fclose(fp);
	}
	print_report(top);
	return status;
}

/*
 * usage - say how wf is called, and give up.
 */
static void
usage()
{
	fprintf(stderr, "usage: %s [-n count] [file ...]\n", progname);
	exit(2);
}

/*
 * count_file - enter every word of one file into the table; returns
 * the number of words read.
 */
static int
count_file(fp)
FILE *fp;
{
	char buf[MAXWORD];
	int n = 0;

	while (get_word(fp, buf, sizeof buf) != EOF) {
		install(lower_case(buf));
		n++;
	}
	return n;
}

/*
 * print_report - the n most frequent words, with their share of all
 * the words read.
 */
static void
print_report(n)
int n;
{
	struct word **list;
	long total = total_words();
	int i, count;

	list = sorted_words(&count);
	if (list == NULL) {
		fprintf(stderr, "%s: out of memory\n", progname);
		exit(1);
	}
	for (i = 0; i < count && i < n; i++)
		printf("%7ld %5.1f%%  %s\n", list[i]->count,
		    100.0 * list[i]->count / total, list[i]->text);
	printf("%7ld words, %d different\n", total, count);
	free(list);
}
