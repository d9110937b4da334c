/* Counts words by their last characters: is_word yields 1 at each word end and 0 elsewhere, so "ab
   c" gives 2. */
int count(s)
char *s;
{
    int n;

    for (n = 0; *s; s++)
        n = n + is_word(s);
    return n;
}

int is_word(p)
char *p;
{
    /* Reading p[1] stays inside the string because count stops at the NUL; only a blank separates
       words, so a tab counts as part of one. */
    return *p != ' ' && (p[1] == ' ' || p[1] == 0);
}
