/*
 * wf.h - shared declarations of wf, a small word-frequency counter.
 */
#ifndef WF_H
#define WF_H

#include <stdio.h>

#define MAXWORD 64		/* longest word kept, with its terminator */
#define HASHSIZE 211		/* buckets in the word table */

struct word {
	char *text;		/* the word, folded to lower case */
	long count;		/* times seen */
	struct word *next;	/* next word in the same bucket */
};

/* words.c */
int get_word(FILE *fp, char *buf, int size);
int is_word_char(int c);
char *lower_case(char *s);

/* table.c */
struct word *install(char *text);
struct word *lookup(char *text);
struct word **sorted_words(int *np);
long total_words(void);

#endif
