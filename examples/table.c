/*
 * table.c - the word table: a hash table of words with their counts.
 */
#include <stdlib.h>
#include <string.h>
#include "wf.h"

static struct word *bucket[HASHSIZE];
static int different;		/* words in the table */
static long seen;		/* words entered, repeats included */

static unsigned hash(char *s);
static int compare_count(const void *a, const void *b);

/*
 * hash - the bucket of a word
 */
static unsigned
hash(s)
char *s;
{
	unsigned h = 0;

	while (*s != '\0')
		h = h * 31 + (unsigned char)*s++;
	return h % HASHSIZE;
}

/*
 * lookup - the entry of text, or NULL when it has none yet
 */
struct word *
lookup(text)
char *text;
{
	struct word *w;

	for (w = bucket[hash(text)]; w != NULL; w = w->next)
		if (strcmp(w->text, text) == 0)
			return w;
	return NULL;
}

/*
 * install - count one more text: a new entry the first time, else one
 * more on its count.  Returns the entry, or NULL without memory.
 */
struct word *
install(text)
char *text;
{
	struct word *w;
	unsigned h;

	seen++;
	if ((w = lookup(text)) != NULL) {
		w->count++;
		return w;
	}
	w = malloc(sizeof *w);
	if (w == NULL || (w->text = malloc(strlen(text) + 1)) == NULL) {
		free(w);
		return NULL;
	}
	strcpy(w->text, text);
	w->count = 1;
	h = hash(text);
	w->next = bucket[h];
	bucket[h] = w;
	different++;
	return w;
}

/*
 * compare_count - qsort order: most frequent first, then alphabetical
 */
static int
compare_count(a, b)
const void *a;
const void *b;
{
	const struct word *x = *(const struct word *const *)a;
	const struct word *y = *(const struct word *const *)b;

	if (x->count != y->count)
		return x->count > y->count ? -1 : 1;
	return strcmp(x->text, y->text);
}

/*
 * sorted_words - all entries in report order, in a new array that the
 * caller frees; their number goes to *np.
 */
struct word **
sorted_words(np)
int *np;
{
	struct word **list, *w;
	int i, n = 0;

	list = malloc((different + 1) * sizeof *list);
	if (list == NULL)
		return NULL;
	for (i = 0; i < HASHSIZE; i++)
		for (w = bucket[i]; w != NULL; w = w->next)
			list[n++] = w;
	qsort(list, n, sizeof *list, compare_count);
	*np = n;
	return list;
}

/* total_words - words entered so far, repeats included */
long total_words(void)
{
	return seen;
}
