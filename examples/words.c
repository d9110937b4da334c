/*
 * words.c - reading words: a word is a run of letters, digits,
 * apostrophes and underscores.
 */
#include <ctype.h>
#include "wf.h"

/*
 * get_word - read the next word of fp into buf (at most size - 1
 * characters; the rest of a longer word is skipped).  Returns the
 * word's first character, or EOF at the end of the input.
 */
int get_word(fp, buf, size)
FILE *fp;
char *buf;
int size;
{
	int c, n = 0;

	while ((c = getc(fp)) != EOF && !is_word_char(c))
		;
	if (c == EOF)
		return EOF;
	do {
		if (n < size - 1)
			buf[n++] = (char)c;
	} while ((c = getc(fp)) != EOF && is_word_char(c));
	buf[n] = '\0';
	return (unsigned char)buf[0];
}

/* is_word_char - true for the characters that words are made of */
int is_word_char(int c)
{
	return isalnum(c) || c == '_' || c == '\'';
}

/*
 * lower_case - fold s to lower case in place, so that "The" and "the"
 * count as one word; returns s.
 */
char *lower_case(char *s)
{
	char *p;

	for (p = s; *p != '\0'; p++)
		*p = (char)tolower((unsigned char)*p);
	return s;
}
